/*
 * Edits five port numbers as text and writes them to the config patch in a single update. Typing
 * and expanding change the texts or their visibility and then run the checks again; submit()
 * parses all five texts before it writes. An error appears for a field that is both touched and
 * shown. The model holds the container's lifetime weakly, so submitting or resetting does nothing
 * once the container is gone. A reset waits for a confirmation, and its write does not depend on
 * the dialog still being there.
 */
#include "app/screens/settings/port_settings.h"

#include <atomic>

#include "app/l10n/messages.h"
#include "app/screens/settings/settings_rules.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/view_providers.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::screens {

namespace {

int nextFormKey() {
  static std::atomic<int> key{0};
  return ++key;
}

// The cases follow the Field enum, and the default stands for tproxy. Callers pass indexes from 0
// to kFields - 1.
QString label(int field) {
  const l10n::Messages m;
  switch (field) {
    case PortSettingsPageModel::mixed:
      return m.mixedPort();
    case PortSettingsPageModel::port:
      return m.port();
    case PortSettingsPageModel::socks:
      return m.socksPort();
    case PortSettingsPageModel::redir:
      return m.redirPort();
    default:
      return m.tproxyPort();
  }
}

ui::AppDialogModel::Fields frame() { return {.title = l10n::Messages().port()}; }

}  // namespace

PortSettingsPageModel::PortSettingsPageModel(state::ProviderContainer& container, bool tv, QObject* parent)
    : AppDialogModel(frame(), {}, parent), lifetime_(container.lifetime()), formKey_(nextFormKey()), tv_(tv) {
  // Read once: the dialog does not follow later changes of the patch.
  const config::ClashConfig patch = container.read(state::clashConfigPatchProvider);
  // The order must match the Field enum, which indexes this array: texts_[socks], at index 2, has
  // to hold the socks port. The texts start untouched, so no error shows at opening.
  texts_ = {QString::number(patch.mixedPort.value), QString::number(patch.port.value),
            QString::number(patch.socksPort.value), QString::number(patch.redirPort.value),
            QString::number(patch.tproxyPort.value)};
  const l10n::Messages m;
  setActions({{.label = m.reset(), .onPressed = [this] { reset(); }, .role = ui::DialogActionRole::Secondary},
              {.label = m.submit(), .onPressed = [this] { submit(); }, .role = ui::DialogActionRole::Primary}});
}

// Tells a reset still waiting for its answer that there is no dialog left to close.
PortSettingsPageModel::~PortSettingsPageModel() { *alive_ = false; }

QStringList PortSettingsPageModel::labels() const {
  QStringList out;
  for (int i = 0; i < kFields; ++i) out.push_back(label(i));
  return out;
}

QStringList PortSettingsPageModel::texts() const { return QStringList(texts_.begin(), texts_.end()); }
QStringList PortSettingsPageModel::errors() const { return QStringList(errors_.begin(), errors_.end()); }

// The mixed port passes false as the second argument, the other four pass true. For port, index 1,
// the others are the texts at 0, 2, 3 and 4.
std::optional<QString> PortSettingsPageModel::validate(int field) const {
  QStringList others;
  for (int i = 0; i < kFields; ++i)
    if (i != field) others.push_back(texts_[static_cast<std::size_t>(i)]);
  return validatePort(texts_[static_cast<std::size_t>(field)], field != mixed, label(field), others);
}

// A touched field that gets hidden loses its error here and regains it when shown again, since
// touched_ is kept. However many errors change, one signal is sent.
void PortSettingsPageModel::refreshErrors() {
  bool changed = false;
  for (int i = 0; i < kFields; ++i) {
    const auto f = static_cast<std::size_t>(i);
    const QString error = touched_[f] && shown(i) ? validate(i).value_or(QString()) : QString();
    if (error != errors_[f]) {
      errors_[f] = error;
      changed = true;
    }
  }
  if (changed) emit errorsChanged();
}

void PortSettingsPageModel::setText(int field, const QString& text) {
  if (field < 0 || field >= kFields) return;
  const auto f = static_cast<std::size_t>(field);
  touched_[f] = true;
  if (texts_[f] != text) {
    texts_[f] = text;
    emit textsChanged();
  }
  // A field's text takes part in the other fields' conflict checks.
  refreshErrors();
}

void PortSettingsPageModel::toggleMore() {
  expanded_ = !expanded_;
  emit expandedChanged();
  // Needed because shown() depends on expanded_, so the flip alone can make errors appear or
  // vanish.
  refreshErrors();
}

void PortSettingsPageModel::submit() {
  if (closed()) return;
  bool valid = true;
  // The loop goes on after a failure, so that every shown field with an error displays it at once.
  for (int i = 0; i < kFields; ++i) {
    if (!shown(i)) continue;
    touched_[static_cast<std::size_t>(i)] = true;
    if (validate(i)) valid = false;
  }
  refreshErrors();
  if (!valid) return;
  // All five texts, hidden ones included, are read before anything is written, so an unreadable
  // one leaves the patch as it was.
  std::array<std::int64_t, kFields> values{};
  for (int i = 0; i < kFields; ++i) {
    const std::optional<std::int64_t> v = readInteger(texts_[static_cast<std::size_t>(i)]);
    if (!v) {
      // A hidden field that cannot be read: show it with its error rather
      // than leaving the dialog open with no sign why.
      if (!expanded_) toggleMore();
      // toggleMore() refreshes the errors while this field may still be untouched, so the mark
      // needs a second refresh to take effect.
      touched_[static_cast<std::size_t>(i)] = true;
      refreshErrors();
      return;
    }
    values[static_cast<std::size_t>(i)] = *v;
  }
  // Holding the locked pointer keeps the lifetime object through the write; its container pointer
  // can be null all the same and is tested separately.
  const auto alive = lifetime_.lock();
  if (!alive || !alive->container) return;
  writeClashConfigPatch(*alive->container, [&](const config::ClashConfig& p) {
    return p.withMixedPort(values[mixed])
        .withPort(values[port])
        .withSocksPort(values[socks])
        .withRedirPort(values[redir])
        .withTproxyPort(values[tproxy]);
  });
  close(true);
}

void PortSettingsPageModel::reset() { async::spawnGuarded(resetAsync(), "ports reset"); }

QCoro::Task<void> PortSettingsPageModel::resetAsync() {
  const auto alive = lifetime_.lock();
  if (!alive || !alive->container) co_return;
  std::shared_ptr<ui::DialogPresenter> presenter = alive->container->read(ui::dialogPresenterProvider);
  // What is needed after the confirmation is copied into locals, because this model may be
  // destroyed while the question is open.
  std::weak_ptr<const state::ContainerLifetime> lifetime = lifetime_;
  std::shared_ptr<bool> self = alive_;
  QCoro::Task<std::optional<bool>> asking = presenter->confirm(l10n::Messages().resetTip());
  const std::optional<bool> answer = co_await std::move(asking);
  // A dismissed question gives an empty answer and counts as a refusal, just like false.
  if (answer != true) co_return;
  const auto still = lifetime.lock();
  if (!still || !still->container) co_return;
  writeClashConfigPatch(*still->container, portsResetPatch);
  // The flag comes first: closed() may be called only while the model exists.
  if (*self && !closed()) close(true);
}

ui::DialogContent portSettingsDialogContent(PortSettingsPageModel& model) {
  QVariantMap p;
  p.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(&model));
  p.insert(QStringLiteral("ports"), ui::dialogModelValue(&model));
  return {ui::DialogKey::portSettings, p};
}

// The model stays in this coroutine's frame until the dialog has finished. The dialog's result is
// dropped, since the model does its own writing. The container is not used after the suspension.
QCoro::Task<void> openPortSettings(state::ProviderContainer& container, ui::ViewContextPtr context) {
  if (!context) co_return;
  auto model = ui::makeDialogModel<PortSettingsPageModel>(container, container.read(state::isTVProvider));
  ui::DialogContent content = portSettingsDialogContent(*model);  // named: g++ 12 and co_await temporaries
  QCoro::Task<std::optional<QVariant>> shown = ui::showAppDialog(*context, std::move(content));
  co_await std::move(shown);
}

}  // namespace qirvo::screens
