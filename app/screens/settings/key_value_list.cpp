/*
 * Edits two collections kept in the app's state, the hosts map and the bypass domain list, through
 * one list model and one entry dialog. The list model subscribes to the field its variant selects,
 * and changes reach the rows through show(). An edit does not touch the rows itself: it converts
 * the shown rows back to the stored form, applies one change and writes the result to the
 * provider. Adding and editing suspend in ask() while the dialog is open, and take the rows again
 * once it has closed. attach() has to come first, because without a container the writers return
 * at once.
 */
#include "app/screens/settings/key_value_list.h"

#include <atomic>

#include "app/l10n/messages.h"
#include "app/screens/settings/settings_rules.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/navigation/nav_attached.h"

namespace qirvo::screens {

namespace {

// The counter lives as long as the process, so successive dialogs get 1, 2, 3 and so on. It is
// atomic, so calls from several threads would still get different numbers.
int nextFormKey() {
  static std::atomic<int> key{0};
  return ++key;
}

// The rows follow the order in which the map is iterated.
records::List<KeyValueEntry> entriesOf(const HostEntries& hosts) {
  std::vector<KeyValueEntry> out;
  out.reserve(hosts.size());
  for (const auto& [k, v] : hosts) out.push_back({k, v});
  return records::List<KeyValueEntry>(std::move(out));
}

// The text goes into the key, not the value, because the list adapter identifies rows by key in
// both variants.
records::List<KeyValueEntry> entriesOf(const records::List<std::string>& texts) {
  std::vector<KeyValueEntry> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back({t, std::string()});
  return records::List<KeyValueEntry>(std::move(out));
}

// Rows with the same key fold into one, and the later value wins: a=1 followed by a=2 leaves a=2.
HostEntries hostsOf(const records::List<KeyValueEntry>& entries) {
  HostEntries::Storage s;
  s.reserve(entries.size());
  for (const KeyValueEntry& e : entries) s.insert_or_assign(e.key, e.value);
  return HostEntries(std::move(s));
}

// The inverse of the text overload of entriesOf(): the key is the text, and the empty value is
// dropped.
records::List<std::string> textsOf(const records::List<KeyValueEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const KeyValueEntry& e : entries) out.push_back(e.key);
  return records::List<std::string>(std::move(out));
}

}  // namespace

KeyValueDialogModel::KeyValueDialogModel(QString title, std::optional<Field> key, Field value, QObject* parent)
    : AppDialogModel({.title = std::move(title), .scrollable = true}, {}, parent),
      key_(std::move(key)),
      value_(std::move(value)),
      formKey_(nextFormKey()) {
  // The starting texts are set directly, not through the setters, so both touched flags stay
  // false. A dialog for a new entry therefore opens with empty fields and no errors.
  if (key_) keyText_ = QString::fromStdString(key_->value);
  valueText_ = QString::fromStdString(value_.value);
  setActions({{.label = l10n::Messages().confirm(),
               .onPressed = [this] { confirm(); },
               .role = ui::DialogActionRole::Primary}});
}

// Returns the message to show, or nothing when the text is accepted. The validator speaks first,
// but its consent is not enough, since an empty text is refused afterwards in any case. The hosts
// value has no validator, so "" gives the empty tip while a single space passes.
std::optional<QString> KeyValueDialogModel::check(const Field& field, const QString& text) {
  if (field.validator) {
    if (std::optional<std::string> message = field.validator(text.toStdString()))
      return QString::fromStdString(*message);
  }
  if (text.isEmpty()) return l10n::Messages().emptyTip(QString::fromStdString(field.label));
  return std::nullopt;
}

// A field that has not been touched counts as having no error. Both errors share one signal, which
// is sent when at least one of them differs from what is shown.
void KeyValueDialogModel::refreshErrors() {
  const QString k = key_ && keyTouched_ ? check(*key_, keyText_).value_or(QString()) : QString();
  const QString v = valueTouched_ ? check(value_, valueText_).value_or(QString()) : QString();
  if (k == keyError_ && v == valueError_) return;
  keyError_ = k;
  valueError_ = v;
  emit errorsChanged();
}

// The field becomes touched even when the text is unchanged, so its error can appear without a
// textsChanged signal. Without a key field the call does nothing.
void KeyValueDialogModel::setKeyText(const QString& text) {
  if (!key_) return;
  keyTouched_ = true;
  if (text != keyText_) {
    keyText_ = text;
    emit textsChanged();
  }
  refreshErrors();
}

void KeyValueDialogModel::setValueText(const QString& text) {
  valueTouched_ = true;
  if (text != valueText_) {
    valueText_ = text;
    emit textsChanged();
  }
  refreshErrors();
}

// A second press after closing is ignored. Both fields are marked as touched first, so that a
// refused confirmation shows its reasons even for fields the user never entered. The shape of the
// result matters to ask(), which takes a list as key and value and anything else as a single text.
void KeyValueDialogModel::confirm() {
  if (closed()) return;
  keyTouched_ = key_.has_value();
  valueTouched_ = true;
  refreshErrors();
  if ((key_ && check(*key_, keyText_)) || check(value_, valueText_)) return;
  if (key_)
    close(QVariantList{keyText_, valueText_});
  else
    close(valueText_);
}

ui::DialogContent keyValueDialogContent(KeyValueDialogModel& model) {
  QVariantMap p;
  p.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(&model));
  p.insert(QStringLiteral("entry"), ui::dialogModelValue(&model));
  return {ui::DialogKey::keyValue, p};
}

KeyValueListModel::KeyValueListModel(QObject* parent)
    : QObject(parent), entries_([](const KeyValueEntry& e) { return e.key; }, this) {}

// A coroutine suspended in ask() holds its own reference to this flag, and so can learn that the
// model is gone without touching it.
KeyValueListModel::~KeyValueListModel() { *alive_ = false; }

// Every text other than "bypass" selects the hosts. Before attach() the choice is just recorded;
// afterwards attaching again moves the subscription and the rows to the other collection.
void KeyValueListModel::setVariant(const QString& variant) {
  const Variant v = variant == QStringLiteral("bypass") ? Variant::bypass : Variant::hosts;
  if (v == variant_) return;
  variant_ = v;
  emit variantChanged();
  if (container_) attach(*container_, context_);
}

// QML calls this after the initial properties are set, so the variant is already known when the
// subscription starts. Without a provider scope the model stays empty and unattached.
void KeyValueListModel::componentComplete() {
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container(), ui::viewContextOf(parent()));
}

void KeyValueListModel::attach(state::ProviderContainer& container, ui::ViewContextPtr context) {
  container_ = &container;
  context_ = std::move(context);
  // The old subscription ends before the new one starts, so the previous variant can no longer
  // feed the rows.
  subscription_.reset();
  if (variant_ == Variant::hosts)
    subscription_ = container.listen(
        state::clashConfigPatchProvider.select([](const config::ClashConfig& p) { return p.hosts; }),
        [this](const auto*, const auto& next) { show(entriesOf(next)); });
  else
    subscription_ = container.listen(
        state::networkSettingProvider.select([](const state::NetworkProps& p) { return p.bypassDomain; }),
        [this](const auto*, const auto& next) { show(entriesOf(next)); });
  // The subscription is there for later changes; this read fills the rows with the present data.
  if (variant_ == Variant::hosts)
    show(entriesOf(container.read(state::clashConfigPatchProvider).hosts));
  else
    show(entriesOf(container.read(state::networkSettingProvider).bypassDomain));
}

void KeyValueListModel::show(const records::List<KeyValueEntry>& entries) {
  // Taken before the update, since empty() reads the adapter. Going from one row to none sends
  // emptyChanged, going from one to two does not.
  const bool wasEmpty = empty();
  // The adapter signals only the rows that differ from the shown ones.
  entries_.update(entries);
  if (wasEmpty != empty()) emit emptyChanged();
}

void KeyValueListModel::writeHosts(const HostEntries& hosts) {
  if (!container_) return;
  // The change is applied to the patch handed to the callback, so its other fields keep their
  // values.
  writeClashConfigPatch(*container_,
                        [&](const config::ClashConfig& p) { return p.with(&config::ClashConfig::hosts, hosts); });
}

void KeyValueListModel::writeTexts(const records::List<std::string>& texts) {
  if (!container_) return;
  writeNetworkProps(*container_,
                    [&](const state::NetworkProps& p) { return p.with(&state::NetworkProps::bypassDomain, texts); });
}

QCoro::Task<std::optional<KeyValueEntry>> KeyValueListModel::ask(std::optional<KeyValueEntry> editing) {
  if (!context_) co_return std::nullopt;
  const l10n::Messages m;
  // The validators live in the dialog model, so they capture the keys and labels by value instead
  // of referring to this coroutine or to the list. When editing, the keys include the entry's own,
  // which is why it is passed separately as own.
  std::vector<std::string> existing;
  for (const KeyValueEntry& e : entries_.list()) existing.push_back(e.key);
  std::optional<std::string> own;
  if (editing) own = editing->key;
  std::shared_ptr<KeyValueDialogModel> model;
  if (variant_ == Variant::hosts) {
    Field key{m.key().toStdString(), editing ? editing->key : std::string(),
              [existing, own, label = m.key()](const std::string& typed) -> std::optional<std::string> {
                if (auto tip = uniqueEntryTip(QString::fromStdString(typed), existing, own, label))
                  return tip->toStdString();
                return std::nullopt;
              }};
    Field value{m.value().toStdString(), editing ? editing->value : std::string(), {}};
    model = ui::makeDialogModel<KeyValueDialogModel>(QStringLiteral("Hosts"), std::move(key), std::move(value));
  } else {
    // The dialog has one field here, and it starts from the key, where a bypass text is stored.
    // The uniqueness tip comes before the domain check, so a text failing both shows the former.
    Field value{m.value().toStdString(), editing ? editing->key : std::string(),
                [existing, own, label = m.value()](const std::string& typed) -> std::optional<std::string> {
                  const QString text = QString::fromStdString(typed);
                  if (auto tip = uniqueEntryTip(text, existing, own, label)) return tip->toStdString();
                  if (auto tip = validateBypassDomain(text)) return tip->toStdString();
                  return std::nullopt;
                }};
    model = ui::makeDialogModel<KeyValueDialogModel>(m.bypassDomain(), std::nullopt, std::move(value));
  }
  ui::DialogContent content = keyValueDialogContent(*model);  // named: g++ 12 and co_await temporaries
  // Copied before the suspension, because the list model may be destroyed while the dialog is
  // open. From here to the end the code uses locals and no members.
  std::shared_ptr<bool> alive = alive_;
  QCoro::Task<std::optional<QVariant>> shown = ui::showAppDialog(*context_, std::move(content));
  const std::optional<QVariant> result = co_await std::move(shown);
  // A destroyed model, a dismissed dialog and an invalid result all end as no entry, which makes
  // the callers stop before they reach a member.
  if (!*alive || !result || !result->isValid()) co_return std::nullopt;
  if (result->typeId() == QMetaType::QVariantList) {
    const QVariantList pair = result->toList();
    if (pair.size() != 2) co_return std::nullopt;
    co_return KeyValueEntry{pair[0].toString().toStdString(), pair[1].toString().toStdString()};
  }
  co_return KeyValueEntry{result->toString().toStdString(), std::string()};
}

QCoro::Task<void> KeyValueListModel::addAsync() {
  QCoro::Task<std::optional<KeyValueEntry>> asking = ask(std::nullopt);
  const std::optional<KeyValueEntry> entry = co_await std::move(asking);
  if (!entry) co_return;
  // An entry proves that the model still exists. The rows are read now, not before the dialog, so
  // changes made while it was open are kept.
  if (variant_ == Variant::hosts)
    writeHosts(withHostAdded(hostsOf(entries_.list()), entry->key, entry->value));
  else
    writeTexts(withTextAdded(textsOf(entries_.list()), entry->key));
}

QCoro::Task<void> KeyValueListModel::editAsync(int row) {
  if (row < 0 || row >= entries_.count()) co_return;
  // A copy, because the rows can change during the dialog. The edit later finds its target by this
  // old key, not by the row number, which may by then belong to another entry.
  const KeyValueEntry was = entries_.list()[static_cast<std::size_t>(row)];
  QCoro::Task<std::optional<KeyValueEntry>> asking = ask(was);
  const std::optional<KeyValueEntry> entry = co_await std::move(asking);
  if (!entry) co_return;
  if (variant_ == Variant::hosts)
    writeHosts(withHostEdited(hostsOf(entries_.list()), was.key, entry->key, entry->value));
  else
    writeTexts(withTextEdited(textsOf(entries_.list()), was.key, entry->key));
}

void KeyValueListModel::add() { async::spawnGuarded(addAsync(), "list editor add"); }
void KeyValueListModel::edit(int row) { async::spawnGuarded(editAsync(row), "list editor edit"); }

void KeyValueListModel::remove(int row) {
  if (row < 0 || row >= entries_.count()) return;
  // Copied out of the list, so the deletion does not depend on a row that the write may cause to
  // be replaced.
  const KeyValueEntry e = entries_.list()[static_cast<std::size_t>(row)];
  if (variant_ == Variant::hosts)
    writeHosts(withHostDeleted(hostsOf(entries_.list()), e.key, e.value));
  else
    writeTexts(withTextDeleted(textsOf(entries_.list()), e.key));
}

// Gaps lie around the rows: three rows have gap 0 above the first and gap 3 below the last.
void KeyValueListModel::move(int from, int gap) {
  if (variant_ == Variant::hosts)
    writeHosts(withHostMoved(hostsOf(entries_.list()), from, gap));
  else
    writeTexts(withTextMoved(textsOf(entries_.list()), from, gap));
}

}  // namespace qirvo::screens
