/*
 * Keeps a working map of a plugin's config, shows it as form rows, and saves an edit as soon as it
 * is made. The map is the installed config merged with the schema's defaults; an edit builds a
 * changed map and hands it to store(). In the sheet editor, store() shows that map at once, queues
 * its save behind the earlier ones, and then reloads the installed config unless a newer edit has
 * come. The container must be attached before field sheets can open or a reload can run.
 * markClosed() keeps late results out of a form that is going away, while saves already queued
 * still run.
 */
#include "app/plugins/view/plugin_config_editor_model.h"

#include "app/config/rules/user_extra_rule_batch_dialog_model.h"
#include "app/config/rules/user_extra_rule_dialog_model.h"
#include "app/config/rules/user_extra_rule_group_editor_model.h"
#include "app/config/rules/user_extra_rules_field_model.h"
#include "app/l10n/messages.h"
#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_service.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/async/completer.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/route.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::plugins {

using records::Json;

namespace {

inline constexpr const char* kEditorUrl = "qrc:/Qirvo/Plugins/PluginConfigEditor.qml";
inline constexpr const char* kChoiceSheetUrl = "qrc:/Qirvo/Plugins/ConfigChoiceSheet.qml";
inline constexpr const char* kTextSheetUrl = "qrc:/Qirvo/Plugins/ConfigTextSheet.qml";
inline constexpr double kEditorMaxWidth = 400;
inline constexpr const char* kGroupEditorUrl = "qrc:/Qirvo/Plugins/UserExtraRuleGroupEditor.qml";
inline constexpr const char* kRuleDialogUrl = "qrc:/Qirvo/Plugins/UserExtraRuleDialog.qml";
inline constexpr const char* kBatchDialogUrl = "qrc:/Qirvo/Plugins/UserExtraRuleBatchDialog.qml";
inline constexpr double kRuleSheetMaxWidth = 520;

// Shows a rule sheet over `model`, which is deleted with the sheet.
ui::Route* showRuleSheet(ui::Navigator* navigator, const char* url, QObject* model, QVariantMap props, bool mobile) {
  // A null model opens nothing, so callers may pass on the result of an open call unchecked.
  if (!model) return nullptr;
  props.insert(QStringLiteral("model"), QVariant::fromValue(model));
  ui::Route* route = ui::showAdaptiveSheet(navigator, QUrl(QString::fromLatin1(url)), props,
                                           ui::SheetOptions{.maxWidth = kRuleSheetMaxWidth}, mobile);
  // Without a route there is nothing whose end would free the model, so it is deleted here. After
  // a null return the caller must not touch the model.
  if (!route) {
    delete model;
    return nullptr;
  }
  // The model is the receiver, so the connection goes away by itself if the model dies first.
  QObject::connect(route, &QObject::destroyed, model, &QObject::deleteLater);
  return route;
}

QString typeName(PluginConfigFieldType type) {
  // The rules type gets a short name of its own; other types use their enum name. The view carries
  // its own length, which is passed on because a string_view need not end in a null.
  if (type == PluginConfigFieldType::userExtraRulesPluginInput) return QStringLiteral("rules");
  const std::string_view name = enums::enumName(type);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// An absent list and an empty one count the same. The select row relies on this before it reads
// the first option.
bool hasOptions(const PluginConfigField& f) { return f.options && !f.options->empty(); }

}  // namespace

PluginConfigSave installedViewSave(state::ProviderContainer& container, std::string pluginId) {
  std::shared_ptr<const state::ContainerLifetime> lifetime = container.lifetime();
  // The closure holds the lifetime object and not the container, so a save that starts after the
  // container pointer is cleared returns without writing. The captures live in the function object
  // and not in the coroutine frame, so that object must stay alive until the task ends.
  return [lifetime, pluginId](ConfigMap map) -> QCoro::Task<void> {
    if (!lifetime->container) co_return;
    state::ProviderContainer& c = *lifetime->container;
    // Held until the action and its follow-up are done: an unwatched action
    // state would be disposed after the store write and skip the apply.
    state::ProviderSubscription keep = c.listen(pluginActionsProvider, [](const auto*, const auto&) {});
    const std::shared_ptr<PluginActions> actions = c.readNotifier(pluginActionsProvider);
    co_await actions->updateConfig(pluginId, std::move(map), silentApplyFollowUp(c));
  };
}

// --- the form ---------------------------------------------------------------

PluginConfigFormBase::PluginConfigFormBase(PluginDetail detail, PluginConfigSave onSave, bool tv, QObject* parent)
    : PluginsActionsViewModel(parent),
      detail_(std::move(detail)),
      onSave_(std::move(onSave)),
      tv_(tv),
      rows_([](const ConfigFieldRow& r) { return r.key; }, this) {
  // A plugin that is not installed starts from an empty map, which leaves the merge just the
  // schema to draw on. The map must be set before the rows are built from it.
  working_ = mergeConfigWithDefaults(detail_.installed ? detail_.installed->config : ConfigMap(),
                                     detail_.plugin.configSchema);
  refreshRows();
}

std::vector<PluginConfigField> PluginConfigFormBase::fields() const {
  // The TV form takes its own choice of fields; otherwise the schema's fields come in schema
  // order, and a plugin without a schema gives an empty form.
  if (tv_) return pluginTvConfigFields(detail_.plugin);
  std::vector<PluginConfigField> out;
  if (detail_.plugin.configSchema)
    for (const auto& f : detail_.plugin.configSchema->fields) out.push_back(f);
  return out;
}

const PluginConfigField* PluginConfigFormBase::field(const QString& key) const {
  if (!detail_.plugin.configSchema) return nullptr;
  const std::string k = key.toStdString();
  // Searches the whole schema, also on TV, and the first field with the key wins. The pointer
  // refers into detail_, so it holds no longer than detail_ stays unchanged.
  for (const auto& f : detail_.plugin.configSchema->fields)
    if (f.key == k) return &f;
  return nullptr;
}

void PluginConfigFormBase::attachedToActions(state::ProviderContainer& c) {
  versionSub_ = c.listen(
      shell::platformInfoProvider,
      [this](const auto*, const shell::PlatformInfo& info) {
        const std::optional<QString> message =
            pluginCompatibilityMessage(detail_.plugin, info.packageInfo.version.toStdString());
        // Signals on a changed message alone. If a version change leaves the plugin compatible,
        // both sides are empty and nothing is emitted.
        if (message == incompatible_) return;
        incompatible_ = message;
        emit compatibilityChanged();
      },
      state::ListenOptions::immediately());
}

// Rebuilds the rows from working_, so it has to run after each change of the map; setWorking()
// sees to that.
void PluginConfigFormBase::refreshRows() {
  const l10n::Messages m;
  std::vector<ConfigFieldRow> rows;
  for (const PluginConfigField& f : fields()) {
    ConfigFieldRow r{.key = QString::fromStdString(f.key),
                     .type = typeName(f.type),
                     .label = QString::fromStdString(f.label),
                     .description = QString::fromStdString(f.description.value_or(std::string())),
                     .valueText = QString()};
    // A placeholder that is set but empty still wins over the general message.
    const QString emptyText =
        f.placeholder ? QString::fromStdString(*f.placeholder) : m.pluginTapToInput();
    switch (f.type) {
      case PluginConfigFieldType::boolean:
        r.boolValue = currentBool(working_, f);
        // A tap on the row is offered on TV alone.
        r.hasTap = tv_;
        break;
      case PluginConfigFieldType::select: {
        // With no options there is nothing to choose, so the row is marked omitted and takes no
        // tap; openFieldSheet() refuses such a field too.
        r.omitted = !hasOptions(f);
        r.hasTap = !r.omitted;
        if (hasOptions(f)) {
          const QString value = currentSelect(working_, f);
          // The first label stands in when no option has the value. With options a "Fast" and b
          // "Slow", the value b shows "Slow", and a value that is neither shows "Fast".
          r.valueText = QString::fromStdString((*f.options)[0].label);
          for (const auto& o : *f.options)
            if (QString::fromStdString(o.value) == value) {
              r.valueText = QString::fromStdString(o.label);
              break;
            }
        }
        break;
      }
      case PluginConfigFieldType::multiselect: {
        r.omitted = !hasOptions(f);
        r.hasTap = !r.omitted;
        if (hasOptions(f)) {
          const QStringList values = currentMultiSelect(working_, f);
          QStringList labels;
          // Walks the options, not the values, so labels follow the option order and values
          // without an option are left out. Options A, B, C with the values C, A give "A、C".
          for (const auto& o : *f.options)
            if (values.contains(QString::fromStdString(o.value))) labels.append(QString::fromStdString(o.label));
          r.valueText = labels.isEmpty() ? m.pluginNoneSelected() : labels.join(QStringLiteral("、"));
          // The TV row mutes "None selected"; the sheet shows it like any value.
          r.valueMuted = tv_ && labels.isEmpty();
        }
        break;
      }
      case PluginConfigFieldType::text: {
        const QString text = currentText(working_, f);
        r.valueText = text.isEmpty() ? emptyText : text;
        r.valueMuted = text.isEmpty();
        r.hasTap = true;
        break;
      }
      case PluginConfigFieldType::number: {
        const QString text = currentNumberText(working_, f);
        // The suffix is joined to a real number only: "30" with the suffix "ms" shows "30ms",
        // while an empty value shows the muted hint without it.
        r.valueText = text.isEmpty() ? emptyText : text + QString::fromStdString(f.suffix.value_or(std::string()));
        r.valueMuted = text.isEmpty();
        r.hasTap = true;
        break;
      }
      case PluginConfigFieldType::unsupported:
        // Replaces the description that the plugin gave for the field.
        r.description = m.pluginUnsupportedConfigField();
        break;
      // Rule fields land here: their row has no value text, and their content comes from
      // rulesField().
      default:
        break;
    }
    rows.push_back(std::move(r));
  }
  rows_.update(List<ConfigFieldRow>(std::move(rows)));
}

// Shows a map without saving it. The rows are renewed before the signal, so its listeners already
// find the new ones.
void PluginConfigFormBase::setWorking(ConfigMap map) {
  working_ = std::move(map);
  refreshRows();
  emit workingChanged();
}

void PluginConfigFormBase::storeValue(const QString& key, Json value) {
  // The whole map is passed on, not just the changed key. In the sheet editor saveConfig() sets
  // working_ before it first waits, so a second quick edit builds on the first instead of undoing
  // it.
  store(working_.with(key.toStdString(), OpenJson(std::move(value))));
}

QVariantList PluginConfigFormBase::optionRows(const QString& key) const {
  QVariantList out;
  const PluginConfigField* f = field(key);
  if (!f || !hasOptions(*f)) return out;
  const bool multi = f->type == PluginConfigFieldType::multiselect;
  // A single choice is wrapped in a list of one, so both kinds share the selected test below.
  const QStringList values = multi ? currentMultiSelect(working_, *f) : QStringList{currentSelect(working_, *f)};
  for (const auto& o : *f->options) {
    QVariantMap m;
    m.insert(QStringLiteral("value"), QString::fromStdString(o.value));
    m.insert(QStringLiteral("label"), QString::fromStdString(o.label));
    m.insert(QStringLiteral("description"), QString::fromStdString(o.description.value_or(std::string())));
    m.insert(QStringLiteral("selected"), values.contains(QString::fromStdString(o.value)));
    out.push_back(m);
  }
  return out;
}

QString PluginConfigFormBase::initialText(const QString& key) const {
  const PluginConfigField* f = field(key);
  if (!f) return {};
  // This is the bare value for the input: no suffix and no placeholder, unlike the row's text.
  return f->type == PluginConfigFieldType::number ? currentNumberText(working_, *f) : currentText(working_, *f);
}

QString PluginConfigFormBase::fieldSuffix(const QString& key) const {
  const PluginConfigField* f = field(key);
  return f ? QString::fromStdString(f->suffix.value_or(std::string())) : QString();
}
QString PluginConfigFormBase::fieldPlaceholder(const QString& key) const {
  const PluginConfigField* f = field(key);
  return f ? QString::fromStdString(f->placeholder.value_or(std::string())) : QString();
}
QString PluginConfigFormBase::fieldDescription(const QString& key) const {
  const PluginConfigField* f = field(key);
  return f ? QString::fromStdString(f->description.value_or(std::string())) : QString();
}
QString PluginConfigFormBase::fieldLabel(const QString& key) const {
  const PluginConfigField* f = field(key);
  return f ? QString::fromStdString(f->label) : QString();
}

void PluginConfigFormBase::setBool(const QString& key, bool value) { storeValue(key, Json(value)); }

void PluginConfigFormBase::chooseOption(const QString& key, const QString& value) {
  storeValue(key, Json(value.toStdString()));
}

// Returns the list as it is after the toggle. From [a, b], toggling b gives [a] and toggling c
// gives [a, b, c]; a new value goes to the end, whatever the option order. An unknown key stores
// nothing and returns an empty list.
QStringList PluginConfigFormBase::toggleOption(const QString& key, const QString& value) {
  const PluginConfigField* f = field(key);
  if (!f) return {};
  QStringList list = currentMultiSelect(working_, *f);
  if (list.contains(value))
    list.removeAll(value);
  else
    list.append(value);
  Json out = Json::array();
  for (const QString& v : list) out.push_back(v.toStdString());
  storeValue(key, std::move(out));
  return list;
}

void PluginConfigFormBase::submitText(const QString& key, const QString& text) {
  // Text that arrives after markClosed() is dropped.
  if (open_) storeValue(key, Json(text.toStdString()));
}

void PluginConfigFormBase::submitNumber(const QString& key, const QString& text) {
  if (open_) storeValue(key, parseNumberInput(text));
}

void PluginConfigFormBase::restoreDefaults() {
  async::spawnGuarded([this]() -> QCoro::Task<> { co_await restoreDefaultsNow(); }, "plugin config restore");
}

// One way: nothing here opens the form again.
void PluginConfigFormBase::markClosed() { open_ = false; }

// Replaces working_ with what is installed now. If the plugin is no longer in the list, the form
// keeps what it shows.
QCoro::Task<void> PluginConfigFormBase::reloadFromInstalled() {
  if (!container_) co_return;
  QPointer<PluginConfigFormBase> self(this);
  const std::vector<PluginDetail> list = co_await state::future(*container_, installedPluginsProvider);
  // The form may have been deleted or closed during the wait, so self is tested before the member
  // is read.
  if (!self || !open_) co_return;
  for (const PluginDetail& d : list) {
    if (d.installed && d.installed->pluginId == detail_.plugin.id) {
      // Merges with the schema the form opened with, not the one in the fresh entry, so that the
      // map still fits the rows and field().
      setWorking(mergeConfigWithDefaults(d.installed->config, detail_.plugin.configSchema));
      co_return;
    }
  }
}

// --- the sheet editor ---------------------------------------------------------

struct PluginConfigEditorModel::Chain {
  // A copy of its own, so that a queued save does not need the editor.
  PluginConfigSave onSave;
  // Belongs to the newest save in the queue; the next save waits for it.
  async::Completer<void> last;
};

PluginConfigEditorModel::PluginConfigEditorModel(PluginDetail detail, PluginConfigSave onSave, QObject* parent)
    : PluginConfigEditorModel(std::move(detail), std::move(onSave), false, parent) {}

PluginConfigEditorModel::PluginConfigEditorModel(PluginDetail detail, PluginConfigSave onSave, bool tv, QObject* parent)
    : PluginConfigFormBase(std::move(detail), std::move(onSave), tv, parent), chain_(std::make_shared<Chain>()) {
  chain_->onSave = onSave_;
  // Starts out completed, or the first save would wait forever.
  chain_->last.complete();
}

PluginConfigEditorModel::~PluginConfigEditorModel() { markClosed(); }

QString PluginConfigEditorModel::headerActionLabel() const {
  const std::vector<PluginConfigField> all = fields();
  const bool onlyRules =
      !all.empty() && std::all_of(all.begin(), all.end(), [](const PluginConfigField& f) {
        return f.type == PluginConfigFieldType::userExtraRulesPluginInput;
      });
  return onlyRules ? l10n::Messages().userExtraRulesClearRules() : l10n::Messages().restoreDefaults();
}

QObject* PluginConfigEditorModel::rulesField(const QString& key) {
  const PluginConfigField* f = field(key);
  if (!f || f->type != PluginConfigFieldType::userExtraRulesPluginInput) return nullptr;
  // One model per key is kept, so repeated calls return the same object. Its groups are read from
  // working_ when it is first made. It is a child of the editor, which is why its callback may
  // hold the bare this.
  if (auto it = ruleFields_.find(key); it != ruleFields_.end()) return it->second;
  auto* model = new config::UserExtraRulesFieldModel(
      *f, parsePluginRuleGroups(rawFieldValue(working_, *f)),
      [this, key](const config::UserExtraRules& rules) { storeValue(key, rules.qirvoToJson()); }, this);
  ruleFields_[key] = model;
  return model;
}

void PluginConfigEditorModel::openFieldSheet(const QString& key) {
  const PluginConfigField* f = field(key);
  if (!f || !container_) return;
  const bool choice = f->type == PluginConfigFieldType::select || f->type == PluginConfigFieldType::multiselect;
  const bool input = f->type == PluginConfigFieldType::text || f->type == PluginConfigFieldType::number;
  // Booleans, rules and unsupported fields have no sheet, and neither has a choice without
  // options.
  if ((!choice && !input) || (choice && !hasOptions(*f))) return;
  QVariantMap props;
  props.insert(QStringLiteral("editor"), QVariant::fromValue<QObject*>(this));
  props.insert(QStringLiteral("key"), key);
  props.insert(QStringLiteral("multi"), f->type == PluginConfigFieldType::multiselect);
  props.insert(QStringLiteral("numeric"), f->type == PluginConfigFieldType::number);
  ui::showAdaptiveSheet(navigator(), QUrl(QString::fromLatin1(choice ? kChoiceSheetUrl : kTextSheetUrl)), props,
                        ui::SheetOptions{.maxWidth = choice ? 320.0 : 360.0}, mobile());
}

void PluginConfigEditorModel::openRuleGroupEditor(QObject* field, const QString& groupId) {
  auto* rules = qobject_cast<config::UserExtraRulesFieldModel*>(field);
  // The cast gives null for a null object or one of another type, and the call is then ignored.
  if (!rules || !container_) return;
  showRuleSheet(navigator(), kGroupEditorUrl, rules->openGroupEditor(groupId),
                {{QStringLiteral("opener"), QVariant::fromValue<QObject*>(this)}}, mobile());
}

void PluginConfigEditorModel::openRuleDialog(QObject* groupEditor, int position) {
  auto* editor = qobject_cast<config::UserExtraRuleGroupEditorModel*>(groupEditor);
  if (!editor || !container_) return;
  config::UserExtraRuleDialogModel* dialog = editor->openRuleDialog(position);
  // The dialog may be used only inside this branch, since showRuleSheet() deletes it when no route
  // opens. With the route as receiver, the connection ends when the route does.
  if (ui::Route* route = showRuleSheet(navigator(), kRuleDialogUrl, dialog, {}, mobile()))
    connect(dialog, &config::UserExtraRuleDialogModel::accepted, route, [route] { route->close(); });
}

void PluginConfigEditorModel::openRuleBatchDialog(QObject* groupEditor) {
  auto* editor = qobject_cast<config::UserExtraRuleGroupEditorModel*>(groupEditor);
  if (!editor || !container_) return;
  config::UserExtraRuleBatchDialogModel* dialog = editor->openBatchDialog();
  if (ui::Route* route = showRuleSheet(navigator(), kBatchDialogUrl, dialog, {}, mobile()))
    connect(dialog, &config::UserExtraRuleBatchDialogModel::accepted, route, [route] { route->close(); });
}

void PluginConfigEditorModel::store(ConfigMap map) {
  async::spawnGuarded([this, map]() -> QCoro::Task<> { co_await saveConfig(map); }, "plugin config save");
}

// Queues the save and returns when it is done. For three quick edits, the first waits on the
// completed start, the second on the first and the third on the second, so the writes keep the
// order of the edits. Just the third still matches generation_ at the end, so the older ones do
// not reload over it.
QCoro::Task<void> PluginConfigEditorModel::saveConfig(ConfigMap map) {
  const int generation = ++generation_;
  // Done before the first wait, so that the form shows the edit at once and the next edit starts
  // from it.
  setWorking(map);
  // The chain outlives the editor: a save queued before it closed still runs.
  std::shared_ptr<Chain> chain = chain_;
  // Must be taken before last is replaced, or the save would wait for itself.
  async::Future<void> previous = chain->last.future();
  async::Completer<void> done;
  chain->last = done;
  async::spawnGuarded(
      [chain, previous, done, map]() mutable -> QCoro::Task<> {
        try {
          co_await previous;
        } catch (...) {
        }
        try {
          co_await chain->onSave(map);
        } catch (...) {
          // The error stops here, so whoever awaits saveConfig() cannot tell a failed save from a
          // good one. The reload that follows puts the installed config back into the form.
          shell::AppLogger::logError(
              QStringLiteral("PLUGIN"),
              QStringLiteral("Failed to save plugin config: ") +
                  QString::fromStdString(async::describeException(std::current_exception())));
        }
        // Reached after a failure too. Without it the saves queued behind this one would never
        // start.
        done.complete();
      },
      "plugin config save chain");
  QPointer<PluginConfigEditorModel> self(this);
  co_await done.future();
  // self comes first, since the other two tests read members of an editor that may be deleted.
  if (!self || !open_ || generation != generation_) co_return;
  co_await reloadFromInstalled();
}

QCoro::Task<void> PluginConfigEditorModel::restoreDefaultsNow() {
  if (!detail_.plugin.configSchema) co_return;
  QPointer<PluginConfigEditorModel> self(this);
  resetting_ = true;
  emit resettingChanged();
  try {
    // The defaults go through the same queue as an edit, so they are written after the saves that
    // were already waiting.
    co_await saveConfig(schemaDefaults(detail_.plugin.configSchema));
  } catch (...) {
  }
  // An editor that was deleted or closed meanwhile gets no more changes or signals.
  if (self && open_) {
    resetting_ = false;
    emit resettingChanged();
  }
}

ui::Route* showPluginConfigEditor(ui::Navigator* navigator, state::ProviderContainer& container,
                                  const PluginDetail& detail, PluginConfigSave onSave, bool mobile) {
  auto* editor = new PluginConfigEditorModel(detail, std::move(onSave));
  // Attached before the sheet is shown, because the field and rule sheets do not open without a
  // container.
  editor->attach(container);
  editor->setNavigator(navigator);
  QVariantMap props;
  props.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(editor));
  ui::Route* route = ui::showAdaptiveSheet(navigator, QUrl(QString::fromLatin1(kEditorUrl)), props,
                                           ui::SheetOptions{.maxWidth = kEditorMaxWidth}, mobile);
  if (!route) {
    // The editor has no parent yet, so nothing else would free it.
    delete editor;
    return nullptr;
  }
  // From here on the route owns the editor and deletes it.
  editor->setParent(route);
  // The editor lives until the route is destroyed, but it counts as closed once the route's
  // leaving state changes, so a reload still under way does not alter the form as it goes.
  QObject::connect(route, &ui::Route::leavingChanged, editor, [editor] { editor->markClosed(); });
  return route;
}

}  // namespace qirvo::plugins
