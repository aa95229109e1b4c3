/*
 * Edits a working copy of one group's rules and name, and funnels each accepted change through
 * commit(), which rebuilds the group, refreshes the rows and calls the save callback. The two
 * dialogs are created here as children and report back through signals to acceptRule and
 * acceptBatch. The typed name and the committed name are held apart, so an invalid name can stay
 * in the field while rule changes still save under the last valid one.
 */
#include "app/config/rules/user_extra_rule_group_editor_model.h"

#include "app/config/rules/drop_move.h"
#include "app/config/rules/user_extra_rule_batch_dialog_model.h"
#include "app/config/rules/user_extra_rule_dialog_model.h"
#include "app/l10n/messages.h"

namespace qirvo::config {

UserExtraRuleGroupEditorModel::UserExtraRuleGroupEditorModel(UserExtraRuleGroup group, QStringList otherNames,
                                                             SaveCallback onSave, QObject* parent)
    : QObject(parent),
      group_(std::move(group)),
      otherNames_(std::move(otherNames)),
      onSave_(std::move(onSave)),
      nameText_(group_.name),
      committedName_(group_.name),
      rules_(group_.rules.toVector()),
      rows_([](const QString& rule) { return rule; }) {
  // Fills the rows directly instead of through commit(), so opening the editor does not trigger a
  // save.
  rows_.update(group_.rules);
}

QString UserExtraRuleGroupEditorModel::title() const { return l10n::Messages().userExtraRulesEditGroup(); }

void UserExtraRuleGroupEditorModel::setNameText(const QString& text) {
  if (text == nameText_) return;
  nameText_ = text;
  emit nameTextChanged();
  const QString name = text.trimmed();
  // Typing a trailing space after "Work" trims back to the committed name and saves nothing.
  if (name == committedName_ || UserExtraRuleGroup::nameErrorMessage(name, otherNames_)) return;
  committedName_ = name;
  commit();
}

QString UserExtraRuleGroupEditorModel::nameError() const {
  return UserExtraRuleGroup::nameErrorMessage(nameText_, otherNames_).value_or(QString());
}

void UserExtraRuleGroupEditorModel::deleteRule(int position) {
  if (position < 0 || position >= static_cast<int>(rules_.size())) return;
  rules_.erase(rules_.begin() + position);
  commit();
}

void UserExtraRuleGroupEditorModel::moveRule(int from, int to) {
  // With rules A, B, C, moving from 0 to gap 3 lands at 3 - 1 = 2 and gives B, C, A. A position
  // out of range returns false and skips the save.
  if (moveForDrop(rules_, from, to)) commit();
}

UserExtraRuleDialogModel* UserExtraRuleGroupEditorModel::openRuleDialog(int position) {
  const bool editing = position >= 0;
  if (editing && position >= static_cast<int>(rules_.size())) return nullptr;
  auto* dialog = new UserExtraRuleDialogModel(
      editing ? std::optional<QString>(rules_[static_cast<std::size_t>(position)]) : std::nullopt, this);
  // The position is captured when the dialog opens; acceptRule checks it against the list's size
  // again when the rule arrives.
  connect(dialog, &UserExtraRuleDialogModel::accepted, this, [this, editing, position](const QString& rule) {
    acceptRule(rule, editing ? std::optional<int>(position) : std::nullopt);
  });
  return dialog;
}

UserExtraRuleBatchDialogModel* UserExtraRuleGroupEditorModel::openBatchDialog() {
  // The dialog gets the rules as they stand now and looks for duplicates against those.
  auto* dialog = new UserExtraRuleBatchDialogModel(List<QString>(rules_), this);
  connect(dialog, &UserExtraRuleBatchDialogModel::accepted, this,
          [this](const UserExtraRuleBatchResult& result) { acceptBatch(result); });
  return dialog;
}

void UserExtraRuleGroupEditorModel::acceptRule(const QString& rule, std::optional<int> position) {
  if (position && (*position < 0 || *position >= static_cast<int>(rules_.size()))) return;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    // The edited rule is not compared with itself, so confirming it unchanged is no duplicate.
    if (position && static_cast<int>(i) == *position) continue;
    // A stored rule that no longer normalises is compared as it stands.
    const UserExtraRuleParseResult other = UserExtraRuleParser::normalize(rules_[i]);
    if (other.rule.value_or(rules_[i]) == rule) {
      emit notice(l10n::Messages().userExtraRulesRuleExists());
      return;
    }
  }
  if (position)
    rules_[static_cast<std::size_t>(*position)] = rule;
  else
    rules_.push_back(rule);
  commit();
}

void UserExtraRuleGroupEditorModel::acceptBatch(const UserExtraRuleBatchResult& result) {
  // Appends without another duplicate check, relying on the one parseBatch made.
  rules_.insert(rules_.end(), result.rules.begin(), result.rules.end());
  commit();
  emit notice(l10n::Messages().userExtraRulesImportSuccess(static_cast<int>(result.rules.size()),
                                                           static_cast<int>(result.errors.size())));
}

void UserExtraRuleGroupEditorModel::commit() {
  // The group is rebuilt first because the rows and the callback both read it; the callback comes
  // last, when the editor's state is already consistent.
  group_ = UserExtraRuleGroup{group_.id, committedName_, List<QString>(rules_)};
  rows_.update(group_.rules);
  emit rulesChanged();
  if (onSave_) onSave_(group_);
}

}  // namespace qirvo::config
