// The rule-groups field of a plugin's configuration editor: the summary, the
// reorderable list of groups, creating and deleting groups and taking back
// the edits of the group editor. Every change commits the whole list to the
// editor's change callback at once.
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <functional>

#include "app/config/rules/user_extra_rules.h"
#include "app/plugins/models/plugin_models.h"
#include "app/state/provider/list_model_adapter.h"

namespace qirvo::config {

class UserExtraRuleGroupEditorModel;

// One row of the group list.
struct UserExtraRuleGroupRow {
  QString id;
  QString name;
  int ruleCount = 0;
  QString ruleCountText;
  QIRVO_RECORD(UserExtraRuleGroupRow, id, name, ruleCount, ruleCountText)
};

class UserExtraRulesFieldModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(bool hasDescription READ hasDescription CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY changed)
  Q_PROPERTY(QAbstractItemModel* groups READ groups CONSTANT)

 public:
  using ChangeCallback = std::function<void(const UserExtraRules&)>;

  // The rules are taken once; from then on only commits change them.
  UserExtraRulesFieldModel(plugins::PluginConfigField field, UserExtraRules initial, ChangeCallback onChange,
                           QObject* parent = nullptr);
  ~UserExtraRulesFieldModel() override;

  QString label() const { return QString::fromStdString(field_.label); }
  QString description() const { return QString::fromStdString(field_.description.value_or(std::string())); }
  bool hasDescription() const { return field_.description.has_value() && !field_.description->empty(); }
  QString key() const { return QString::fromStdString(field_.key); }
  QString summary() const;
  bool hasGroups() const { return !rules_.groups.empty(); }
  QAbstractItemModel* groups() { return &rows_; }
  const UserExtraRules& rules() const { return rules_; }

  // Appends a group under the next default name; it is not opened.
  Q_INVOKABLE void createGroup();
  Q_INVOKABLE void deleteGroup(const QString& id);
  // The drop of the row at `from` into gap `to` of the list.
  Q_INVOKABLE void moveGroup(int from, int to);
  // Replaces every group with the edited group's id.
  void replaceGroup(const UserExtraRuleGroup& edited);
  // The editor of a group, whose saves come back here; none for an unknown
  // id. A child of this model: the view deletes it when its sheet closes.
  Q_INVOKABLE qirvo::config::UserExtraRuleGroupEditorModel* openGroupEditor(const QString& id);

 signals:
  void changed();

 private:
  void commit(std::vector<UserExtraRuleGroup> groups);
  void refreshRows();

  plugins::PluginConfigField field_;
  UserExtraRules rules_;
  ChangeCallback onChange_;
  state::ListModelAdapter<UserExtraRuleGroupRow, QString> rows_;
  int messagesListener_ = -1;
};

}  // namespace qirvo::config
