/*
 * Keeps the rule groups of one plugin field and derives the list rows and the summary from them.
 * An edit copies the group vector, changes the copy and hands it to commit, which swaps it in,
 * rebuilds the rows, signals the views and then calls the change callback. A language change only
 * rebuilds the rows and signals, since the groups themselves stay the same.
 */
#include "app/config/rules/user_extra_rules_field_model.h"

#include "app/config/rules/drop_move.h"
#include "app/config/rules/user_extra_rule_group_editor_model.h"
#include "app/l10n/message_lookup.h"
#include "app/l10n/messages.h"

namespace qirvo::config {

UserExtraRulesFieldModel::UserExtraRulesFieldModel(plugins::PluginConfigField field, UserExtraRules initial,
                                                   ChangeCallback onChange, QObject* parent)
    : QObject(parent),
      field_(std::move(field)),
      rules_(std::move(initial)),
      onChange_(std::move(onChange)),
      rows_([](const UserExtraRuleGroupRow& row) { return row.id; }) {
  // The initial groups are no change, so neither the signal nor the callback runs for them.
  refreshRows();
  // The counts are texts of the current language.
  messagesListener_ = l10n::addMessagesListener([this] {
    refreshRows();
    emit changed();
  });
}

// The listener captures this; left registered, it would be called on a destroyed model at the next
// language change.
UserExtraRulesFieldModel::~UserExtraRulesFieldModel() { l10n::removeMessagesListener(messagesListener_); }

QString UserExtraRulesFieldModel::summary() const {
  const l10n::Messages m;
  if (rules_.groups.empty()) return m.userExtraRulesNoGroups();
  return m.userExtraRulesSummary(static_cast<int>(rules_.groups.size()), rules_.ruleCount());
}

void UserExtraRulesFieldModel::createGroup() {
  std::vector<UserExtraRuleGroup> groups = rules_.groups.toVector();
  groups.push_back(UserExtraRuleGroup::create(UserExtraRuleGroup::nextDefaultName(rules_.names())));
  commit(std::move(groups));
}

void UserExtraRulesFieldModel::deleteGroup(const QString& id) {
  std::vector<UserExtraRuleGroup> groups = rules_.groups.toVector();
  std::erase_if(groups, [&](const UserExtraRuleGroup& g) { return g.id == id; });
  // An unknown id removes nothing, and then the callback is not bothered with an unchanged list.
  if (groups.size() == rules_.groups.size()) return;
  commit(std::move(groups));
}

void UserExtraRulesFieldModel::moveGroup(int from, int to) {
  std::vector<UserExtraRuleGroup> groups = rules_.groups.toVector();
  if (moveForDrop(groups, from, to)) commit(std::move(groups));
}

// The edited group is taken as it is, its name included; no check of the name takes place here.
void UserExtraRulesFieldModel::replaceGroup(const UserExtraRuleGroup& edited) {
  std::vector<UserExtraRuleGroup> groups = rules_.groups.toVector();
  for (UserExtraRuleGroup& g : groups)
    if (g.id == edited.id) g = edited;
  commit(std::move(groups));
}

UserExtraRuleGroupEditorModel* UserExtraRulesFieldModel::openGroupEditor(const QString& id) {
  for (const UserExtraRuleGroup& g : rules_.groups) {
    if (g.id != id) continue;
    // The group's own name is left out, otherwise keeping it would count as a duplicate. The list
    // is a snapshot taken when the editor opens.
    QStringList others;
    for (const UserExtraRuleGroup& other : rules_.groups)
      if (other.id != id) others.append(other.name);
    // The save callback captures this model. The editor is its child and is destroyed with it at
    // the latest.
    return new UserExtraRuleGroupEditorModel(
        g, others, [this](const UserExtraRuleGroup& edited) { replaceGroup(edited); }, this);
  }
  return nullptr;
}

void UserExtraRulesFieldModel::commit(std::vector<UserExtraRuleGroup> groups) {
  // The groups and rows are replaced before anyone is told, so a slot or callback that reads the
  // model sees the new state.
  rules_ = UserExtraRules{List<UserExtraRuleGroup>(std::move(groups))};
  refreshRows();
  emit changed();
  // Calling an empty std::function would throw, so a model without a callback is allowed.
  if (onChange_) onChange_(rules_);
}

void UserExtraRulesFieldModel::refreshRows() {
  const l10n::Messages m;
  std::vector<UserExtraRuleGroupRow> rows;
  rows.reserve(rules_.groups.size());
  for (const UserExtraRuleGroup& g : rules_.groups) {
    const int count = static_cast<int>(g.rules.size());
    rows.push_back({g.id, g.name, count, m.userExtraRulesRuleCount(count)});
  }
  rows_.update(List<UserExtraRuleGroupRow>(std::move(rows)));
}

}  // namespace qirvo::config
