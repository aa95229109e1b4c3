// The TV form of the plugin configuration editor: a full page of focusable
// rows (rule-group fields are not shown) whose activation toggles a switch or
// opens the field's dialog. Its saves queue as the sheet's do, one at a time in
// edit order, so two quick changes never race in the store; `saving` holds
// from a change until its save and reload are done.
//
//   openTvPluginConfigPage(navigator, container, detail, installedViewSave(container, id));
#pragma once

#include <QCoroTask>
#include <QVariantList>
#include <functional>

#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::plugins {

inline constexpr const char* kTvPluginConfigPageUrl = "qrc:/Qirvo/Plugins/TvPluginConfigPage.qml";

// The dialog of one field on the TV page: a choice, a checklist, or a line of
// text or of a number with its range check.
class ConfigFieldDialogModel : public ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)  // "select", "multiselect", "text" or "number"
  Q_PROPERTY(QVariantList options READ options NOTIFY optionsChanged)
  Q_PROPERTY(int focusedOption READ focusedOption CONSTANT)
  Q_PROPERTY(QString initialText READ initialText CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
  Q_PROPERTY(QString suffix READ suffix CONSTANT)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

 public:
  // A checklist stores each toggle at once through this.
  using Toggle = std::function<QStringList(const QString& value)>;
  ConfigFieldDialogModel(const PluginConfigField& field, const ConfigMap& working, Toggle toggle,
                         QObject* parent = nullptr);

  QString kind() const { return kind_; }
  QVariantList options() const { return options_; }
  int focusedOption() const { return focusedOption_; }
  QString initialText() const { return initialText_; }
  QString description() const { return description_; }
  QString placeholder() const { return placeholder_; }
  QString suffix() const { return suffix_; }
  QString errorText() const { return errorText_; }
  QString text() const { return text_; }

  // An option row was activated: a choice closes with its value; a checklist
  // toggles it and stays open.
  Q_INVOKABLE void activateOption(int index);
  // The input's text changed; a number is checked from the first change on,
  // and "Confirm" is off while a message shows.
  Q_INVOKABLE void textEdited(const QString& text);

 signals:
  void optionsChanged();
  void errorTextChanged();

 private:
  void setOptions(const QStringList& chosen);
  void refreshActions();

  PluginConfigField field_;
  QString kind_;
  Toggle toggle_;
  QVariantList options_;
  int focusedOption_ = 0;
  QString initialText_;
  QString description_;
  QString placeholder_;
  QString suffix_;
  QString text_;
  QString errorText_;
};

class TvPluginConfigPageModel : public qirvo::plugins::PluginConfigEditorModel {
  Q_OBJECT
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

 public:
  TvPluginConfigPageModel(PluginDetail detail, PluginConfigSave onSave, QObject* parent = nullptr);

  bool saving() const { return pending_ > 0; }
  // The page's view, over which the field dialogs open.
  Q_INVOKABLE void setViewItem(QObject* item);

  // A row's activation: a switch flips, a choice or an input opens its dialog,
  // an unsupported field does nothing.
  Q_INVOKABLE void activate(const QString& key);
  // Completes when the field's dialog has closed and its value is queued.
  QCoro::Task<void> showFieldDialog(QString key);
  QCoro::Task<void> restoreDefaultsNow() override;

 signals:
  void savingChanged();

 protected:
  void store(ConfigMap map) override;

 private:
  QCoro::Task<void> trackedSave(ConfigMap map);
  int pending_ = 0;
};

// Pushes the TV page as an ordinary page on the navigator.
ui::Route* openTvPluginConfigPage(ui::Navigator* navigator, state::ProviderContainer& container,
                                  const PluginDetail& detail, PluginConfigSave onSave);

}  // namespace qirvo::plugins
