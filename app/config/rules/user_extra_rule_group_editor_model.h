// The sheet that edits one rule group: its name, committed on every valid
// change, and its rules, with the results of the rule and batch dialogs. Each
// change hands the rebuilt group to the save callback at once.
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <functional>
#include <optional>

#include "app/config/rules/user_extra_rule_parser.h"
#include "app/config/rules/user_extra_rules.h"
#include "app/state/provider/list_model_adapter.h"

namespace qirvo::config {

class UserExtraRuleDialogModel;
class UserExtraRuleBatchDialogModel;

class UserExtraRuleGroupEditorModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString groupId READ groupId CONSTANT)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY nameTextChanged)
  Q_PROPERTY(QString nameError READ nameError NOTIFY nameTextChanged)
  Q_PROPERTY(QAbstractItemModel* rules READ rulesModel CONSTANT)
  Q_PROPERTY(bool hasRules READ hasRules NOTIFY rulesChanged)

 public:
  using SaveCallback = std::function<void(const UserExtraRuleGroup&)>;

  UserExtraRuleGroupEditorModel(UserExtraRuleGroup group, QStringList otherNames, SaveCallback onSave,
                                QObject* parent = nullptr);

  QString title() const;
  QString groupId() const { return group_.id; }
  QString nameText() const { return nameText_; }
  // Commits the trimmed name when it is valid and not the committed one.
  void setNameText(const QString& text);
  // The message of the name as typed; empty for a valid one.
  QString nameError() const;
  QAbstractItemModel* rulesModel() { return &rows_; }
  bool hasRules() const { return !rules_.empty(); }

  // The group as last committed.
  const UserExtraRuleGroup& group() const { return group_; }
  const std::vector<QString>& workingRules() const { return rules_; }

  Q_INVOKABLE void deleteRule(int position);
  Q_INVOKABLE void moveRule(int from, int to);
  // The rule dialog for adding (position < 0) or editing the rule at
  // `position`; its rule comes back to acceptRule. Dialogs are children of
  // this editor, deleted by the view when they close.
  Q_INVOKABLE qirvo::config::UserExtraRuleDialogModel* openRuleDialog(int position = -1);
  // The batch dialog over the working rules; its result comes back to acceptBatch.
  Q_INVOKABLE qirvo::config::UserExtraRuleBatchDialogModel* openBatchDialog();

  // A rule from the dialog: appended, or put at `position`, unless another
  // rule of the list equals it, which raises a notice instead.
  void acceptRule(const QString& rule, std::optional<int> position);
  void acceptBatch(const UserExtraRuleBatchResult& result);

 signals:
  void nameTextChanged();
  void rulesChanged();
  // A short notice for the user.
  void notice(const QString& text);

 private:
  void commit();

  UserExtraRuleGroup group_;
  QStringList otherNames_;
  SaveCallback onSave_;
  QString nameText_;
  QString committedName_;
  std::vector<QString> rules_;
  state::ListModelAdapter<QString, QString> rows_;
};

}  // namespace qirvo::config
