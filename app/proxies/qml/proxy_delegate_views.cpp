/*
 * Backs the delegate items with live values from the state container. Property setters only store
 * their input until QML reports the component complete; from then on a new name or URL closes the
 * old subscription and opens one for the new key. Provider callbacks and the theme switch end in a
 * compare-then-signal step, so bindings are re-evaluated only when something shown has changed.
 */
#include "app/proxies/qml/proxy_delegate_views.h"

#include "app/l10n/message_lookup.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/icons.h"

namespace qirvo::proxies {
namespace {

// Gives null when the item has no provider scope; the rebind methods then show the empty state.
state::ProviderContainer* containerOf(const QObject* item) {
  state::ProviderScope* scope = state::ProviderScope::of(item);
  return scope ? &scope->container() : nullptr;
}

// The delay label's icon is not among the shared components' icons: it is
// named here.
constexpr char32_t kDelayIconCodePoint = 62922;

}  // namespace

// Filling the content here gives the badge the label for "no result" before it is bound.
ProxyDelayBadge::ProxyDelayBadge(QObject* parent) : QObject(parent) { show(std::nullopt); }

ProxyDelayBadge::ProxyDelayBadge(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(&container) {
  show(std::nullopt);
}

void ProxyDelayBadge::setProxyName(const QString& name) {
  if (name == proxyName_) return;
  proxyName_ = name;
  emit inputChanged();
  if (complete_) rebind();
}

void ProxyDelayBadge::setTestUrl(const QString& url) {
  if (url == testUrl_) return;
  testUrl_ = url;
  emit inputChanged();
  if (complete_) rebind();
}

// The theme affects only how the label looks, so the held value is rendered again and the
// subscription stays.
void ProxyDelayBadge::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit inputChanged();
  show(value_);
}

QVariant ProxyDelayBadge::value() const { return value_ ? QVariant::fromValue<qlonglong>(*value_) : QVariant(); }

// The shared icon table is asked first, then the delay icon named above. Another code point gives
// an empty name.
QString ProxyDelayBadge::iconName() const {
  if (content_.kind != DelayLabelContent::Kind::icon) return {};
  const QString shared = ui::iconGlyph(static_cast<char32_t>(content_.iconCodePoint));
  if (!shared.isEmpty()) return shared;
  return static_cast<char32_t>(content_.iconCodePoint) == kDelayIconCodePoint ? QStringLiteral("network_check")
                                                                               : QString();
}

// A container given to the constructor takes precedence over the scope lookup. Code that makes a
// badge outside QML must call this too, since the setters do not bind while complete_ is false.
void ProxyDelayBadge::componentComplete() {
  complete_ = true;
  if (!container_) container_ = containerOf(this);
  rebind();
}

void ProxyDelayBadge::rebind() {
  subscription_.close();
  if (!container_ || proxyName_.isEmpty()) {
    show(std::nullopt);
    return;
  }
  // An empty testUrl becomes "no URL" in the key, which is not the same key as an empty string.
  const state::DelayKey key{proxyName_.toStdString(),
                            testUrl_.isEmpty() ? std::nullopt : std::optional<std::string>(testUrl_.toStdString())};
  subscription_ = container_->listen(
      state::getDelayProvider(key),
      [this](const std::optional<std::int64_t>*, const std::optional<std::int64_t>& next) { show(next); },
      state::ListenOptions::immediately());
}

// Both parts are compared because either can change alone: a theme switch keeps the value at 80
// but may alter the colour.
void ProxyDelayBadge::show(std::optional<std::int64_t> value) {
  DelayLabelContent next = proxyDelayLabel(value, proxyName_.toStdString(), dark_);
  if (value == value_ && next == content_) return;
  value_ = value;
  content_ = std::move(next);
  emit changed();
}

GroupChoice::GroupChoice(QObject* parent) : QObject(parent) {}

GroupChoice::GroupChoice(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(&container) {}

void GroupChoice::setGroupName(const QString& name) {
  if (name == groupName_) return;
  groupName_ = name;
  emit groupNameChanged();
  if (complete_) rebind();
}

void GroupChoice::componentComplete() {
  complete_ = true;
  if (!container_) container_ = containerOf(this);
  rebind();
}

// Both names are emptied before the early return, so clearing the group name leaves no old choice
// behind. Moving from a group using "A" to one using "B" therefore signals twice, with "" in
// between.
void GroupChoice::rebind() {
  selectedSub_.close();
  storedSub_.close();
  // Copied into both callbacks, so it must capture nothing but this. A missing name and an empty
  // one are both stored as "".
  const auto set = [this](QString GroupChoice::*field, const std::optional<std::string>& next) {
    const QString text = next ? QString::fromStdString(*next) : QString();
    if (this->*field == text) return;
    this->*field = text;
    emit changed();
  };
  set(&GroupChoice::selected_, std::nullopt);
  set(&GroupChoice::stored_, std::nullopt);
  if (!container_ || groupName_.isEmpty()) return;
  const std::string group = groupName_.toStdString();
  selectedSub_ = container_->listen(
      state::getSelectedProxyNameProvider(group),
      [set](const std::optional<std::string>*, const std::optional<std::string>& next) {
        set(&GroupChoice::selected_, next);
      },
      state::ListenOptions::immediately());
  storedSub_ = container_->listen(
      state::getProxyNameProvider(group),
      [set](const std::optional<std::string>*, const std::optional<std::string>& next) {
        set(&GroupChoice::stored_, next);
      },
      state::ListenOptions::immediately());
}

// The number is joined directly to the looked-up text, so a space between them has to come from
// that text.
QString ProviderRowText::entries(qint64 count) {
  if (count == 0) return {};
  return QString::number(count) + l10n::lookupMessage(QStringLiteral(" entries"), QStringLiteral("entries"));
}

}  // namespace qirvo::proxies
