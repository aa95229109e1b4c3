// The configuration editor of one installed plugin, as a sheet: a form over
// the plugin's settings schema whose every change shows at once and is saved
// in turn. Saves reach the callback one at a time, in edit order, and only
// the latest one reloads the stored values while the editor is open; a save
// queued before the editor closed still lands.
//
//   showPluginConfigEditor(navigator, container, detail, installedViewSave(container, id), mobile);
#pragma once

#include <QAbstractItemModel>
#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "app/plugins/view/marketplace_model.h"
#include "app/plugins/view/plugin_config_values.h"
#include "app/state/provider/list_model_adapter.h"

namespace qirvo::config {
class UserExtraRulesFieldModel;
}

namespace qirvo::plugins {

// Takes the complete map; completes when the save and its follow-up are done.
using PluginConfigSave = std::function<QCoro::Task<void>(ConfigMap)>;

// The save of the installed views: the store, then the silent apply. It keeps
// the plugin actions' state watched until it is done, so the apply runs also
// when no screen watches it any more.
PluginConfigSave installedViewSave(state::ProviderContainer& container, std::string pluginId);

// One row of the form.
struct ConfigFieldRow {
  QString key;
  QString type;  // the field type's name; "rules" for a rule-groups field
  QString label;
  QString description;
  QString valueText;
  bool valueMuted = false;
  bool boolValue = false;
  bool omitted = false;  // a choice without options
  bool hasTap = false;
  QIRVO_RECORD(ConfigFieldRow, key, type, label, description, valueText, valueMuted, boolValue, omitted, hasTap)
};

// The form's rows and values, shared by the sheet and the TV page.
class PluginConfigFormBase : public qirvo::plugins::PluginsActionsViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool compatible READ compatible NOTIFY compatibilityChanged)
  Q_PROPERTY(QString incompatibleMessage READ incompatibleMessage NOTIFY compatibilityChanged)
  Q_PROPERTY(bool hasFields READ hasFields CONSTANT)
  Q_PROPERTY(QAbstractItemModel* rows READ rows CONSTANT)

 public:
  PluginConfigFormBase(PluginDetail detail, PluginConfigSave onSave, bool tv, QObject* parent);

  QString title() const { return QString::fromStdString(detail_.plugin.name); }
  bool compatible() const { return !incompatible_; }
  QString incompatibleMessage() const { return incompatible_.value_or(QString()); }
  bool hasFields() const { return !fields().empty(); }
  QAbstractItemModel* rows() { return &rows_; }
  const ConfigMap& working() const { return working_; }
  const List<ConfigFieldRow>& rowList() const { return rows_.list(); }

  // The options of a choice field with the current marks: value, label,
  // description, selected.
  Q_INVOKABLE QVariantList optionRows(const QString& key) const;
  Q_INVOKABLE QString initialText(const QString& key) const;
  Q_INVOKABLE QString fieldSuffix(const QString& key) const;
  Q_INVOKABLE QString fieldPlaceholder(const QString& key) const;
  Q_INVOKABLE QString fieldDescription(const QString& key) const;
  Q_INVOKABLE QString fieldLabel(const QString& key) const;

  // The edits; each stores the changed map.
  Q_INVOKABLE void setBool(const QString& key, bool value);
  Q_INVOKABLE void chooseOption(const QString& key, const QString& value);
  // Adds the value at the end or removes it; the new list.
  Q_INVOKABLE QStringList toggleOption(const QString& key, const QString& value);
  Q_INVOKABLE void submitText(const QString& key, const QString& text);
  Q_INVOKABLE void submitNumber(const QString& key, const QString& text);
  Q_INVOKABLE void restoreDefaults();

  // The editor has closed: nothing it started reloads any more.
  void markClosed();
  bool isOpen() const { return open_; }
  std::vector<PluginConfigField> fields() const;
  const PluginConfigField* field(const QString& key) const;

  virtual QCoro::Task<void> restoreDefaultsNow() = 0;
  QCoro::Task<void> reloadFromInstalled();

 signals:
  void compatibilityChanged();
  void workingChanged();

 protected:
  void attachedToActions(state::ProviderContainer& container) override;
  void setWorking(ConfigMap map);
  virtual void store(ConfigMap map) = 0;
  void storeValue(const QString& key, records::Json value);
  void refreshRows();

  PluginDetail detail_;
  PluginConfigSave onSave_;
  bool tv_ = false;
  bool open_ = true;
  ConfigMap working_;
  std::optional<QString> incompatible_;
  state::ListModelAdapter<ConfigFieldRow, QString> rows_;
  state::ProviderSubscription versionSub_;
};

class PluginConfigEditorModel : public qirvo::plugins::PluginConfigFormBase {
  Q_OBJECT
  Q_PROPERTY(QString headerActionLabel READ headerActionLabel CONSTANT)
  Q_PROPERTY(bool resetting READ resetting NOTIFY resettingChanged)

 public:
  PluginConfigEditorModel(PluginDetail detail, PluginConfigSave onSave, QObject* parent = nullptr);
  ~PluginConfigEditorModel() override;

  QString headerActionLabel() const;
  bool resetting() const { return resetting_; }
  int generation() const { return generation_; }

  // The rule-groups field's model (taken from the value once); none for
  // another key.
  Q_INVOKABLE QObject* rulesField(const QString& key);
  // The field's own sheet: choices, checklist, text or number input.
  Q_INVOKABLE void openFieldSheet(const QString& key);
  // The sheets of a rule-groups field, each at most 520 wide: a group's
  // editor, and over it the rule and batch dialogs, which close once they
  // give a result. A sheet's model goes with its sheet.
  Q_INVOKABLE void openRuleGroupEditor(QObject* field, const QString& groupId);
  Q_INVOKABLE void openRuleDialog(QObject* groupEditor, int position);
  Q_INVOKABLE void openRuleBatchDialog(QObject* groupEditor);

  // Raises the generation, shows the map and queues its save; completes when
  // that save (and its reload, when it is the latest) is done.
  QCoro::Task<void> saveConfig(ConfigMap map);
  QCoro::Task<void> restoreDefaultsNow() override;

 signals:
  void resettingChanged();

 protected:
  // The TV page's form: the same save chain over the TV fields.
  PluginConfigEditorModel(PluginDetail detail, PluginConfigSave onSave, bool tv, QObject* parent);
  void store(ConfigMap map) override;

 private:
  struct Chain;
  bool resetting_ = false;
  int generation_ = 0;
  std::shared_ptr<Chain> chain_;
  std::map<QString, config::UserExtraRulesFieldModel*> ruleFields_;
};

// Opens the sheet editor: a bottom sheet in the mobile view, else a side sheet
// at most 400 wide.
ui::Route* showPluginConfigEditor(ui::Navigator* navigator, state::ProviderContainer& container,
                                  const PluginDetail& detail, PluginConfigSave onSave, bool mobile);

}  // namespace qirvo::plugins
