// The rule editor's view models, driven as plain objects.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <memory>

#include "app/config/rules/user_extra_rule_batch_dialog_model.h"
#include "app/config/rules/user_extra_rule_dialog_model.h"
#include "app/config/rules/user_extra_rule_group_editor_model.h"
#include "app/config/rules/user_extra_rules_field_model.h"
#include "app/l10n/messages.h"

namespace qirvo::config {
namespace {

using Tester = QAbstractItemModelTester;

// Supplies the key, label and description that SummaryRowsAndTheEmptyState reads back from the
// model. Members not set here keep the defaults that the empty braces give them.
plugins::PluginConfigField rulesField() {
  plugins::PluginConfigField f{};
  f.key = "userRules";
  f.type = state::PluginConfigFieldType::userExtraRulesPluginInput;
  f.label = "Custom rules";
  f.description = "Routed by the plugin";
  return f;
}

UserExtraRules read(const char* json) { return UserExtraRules::fromJson(Json::parse(json)); }

// Collects one role down all rows, so that tests compare what a view would show. The role number
// is found by its name in roleNames(); QHash::key returns 0 for an unknown name, which is
// Qt::DisplayRole, so a misspelt role reads the wrong data instead of failing at the lookup.
QStringList column(QAbstractItemModel* model, const char* role) {
  const int r = model->roleNames().key(role);
  QStringList out;
  for (int i = 0; i < model->rowCount(); ++i) out.append(model->data(model->index(i, 0), r).toString());
  return out;
}

// A field whose change callback records each committed value as JSON.
class Field {
 public:
  // The callback captures this, so a Field must stay where it was built: a copied or moved one
  // would still write into the first object. The tester runs in Fatal mode, so a group list that
  // sends row signals out of step with its contents aborts the run at once.
  explicit Field(UserExtraRules initial)
      : model(rulesField(), std::move(initial), [this](const UserExtraRules& r) { saved.push_back(r.toJson()); }),
        tester(model.groups(), Tester::FailureReportingMode::Fatal) {}

  QStringList names() const { return model.rules().names(); }
  // The row is turned into an id through the current rules, so after a move or delete it means the
  // new position. There is no bounds check: the row must exist.
  UserExtraRuleGroupEditorModel* editor(int row) { return model.openGroupEditor(model.rules().groups[row].id); }

  // Declared ahead of model because members are built in this order and destroyed in reverse,
  // which keeps the vector alive for as long as the model can call back into it.
  std::vector<Json> saved;
  UserExtraRulesFieldModel model;
  Tester tester;
};

class UserExtraRulesEditorTest : public testing::Test {
 protected:
  // The expected texts below are English and the loaded language is shared state, so it is loaded
  // again before each test, whatever the test before left behind.
  void SetUp() override { l10n::Messages::load(l10n::Locale("en")); }
};

TEST_F(UserExtraRulesEditorTest, SummaryRowsAndTheEmptyState) {
  Field f(read(R"({"groups": [{"id": "a", "name": "A", "rules": ["DOMAIN,a", "DOMAIN,b"]},
                              {"id": "b", "name": "B", "rules": ["DOMAIN,a", "DOMAIN,b", "DOMAIN,c"]}]})"));
  EXPECT_EQ(f.model.label(), "Custom rules");
  EXPECT_EQ(f.model.description(), "Routed by the plugin");
  EXPECT_EQ(f.model.key(), "userRules");
  EXPECT_EQ(f.model.summary(), "2 groups, 5 rules");
  EXPECT_EQ(column(f.model.groups(), "name"), (QStringList{"A", "B"}));
  EXPECT_EQ(column(f.model.groups(), "ruleCountText"), (QStringList{"2 rules", "3 rules"}));

  f.model.deleteGroup("a");
  f.model.deleteGroup("unknown");  // nothing to commit
  f.model.deleteGroup("b");
  EXPECT_EQ(f.model.summary(), "No rule groups yet");
  EXPECT_FALSE(f.model.hasGroups());
  EXPECT_EQ(f.model.groups()->rowCount(), 0);
  // Only the deletes of a and b commit, which makes two saves for three calls. The last one still
  // writes an empty groups array instead of leaving the key out.
  ASSERT_EQ(f.saved.size(), 2u);
  EXPECT_EQ(f.saved.back().dump(), R"({"groups":[]})");
}

TEST_F(UserExtraRulesEditorTest, DefaultNamesFollowRenames) {
  Field f({});
  for (int i = 0; i < 3; ++i) f.model.createGroup();
  EXPECT_EQ(f.names(), (QStringList{"Custom proxy rules", "Custom proxy rules 2", "Custom proxy rules 3"}));
  // Each new group is committed as soon as it is created, before anything in it is edited.
  EXPECT_EQ(f.saved.size(), 3u);
  f.editor(0)->setNameText("Home");
  // Renaming the first group frees the unnumbered default name, so the fourth group takes that
  // name instead of number 4. It is still added at the end of the list.
  f.model.createGroup();
  EXPECT_EQ(f.names(), (QStringList{"Home", "Custom proxy rules 2", "Custom proxy rules 3", "Custom proxy rules"}));
  EXPECT_EQ(f.model.summary(), "4 groups, 0 rules");
}

TEST_F(UserExtraRulesEditorTest, TheNameCommitsOnlyValidChanges) {
  Field f(read(R"({"groups": [{"id": "a", "name": "Mine", "rules": []}, {"id": "b", "name": "Work", "rules": []}]})"));
  UserExtraRuleGroupEditorModel* editor = f.editor(0);
  EXPECT_EQ(editor->title(), "Edit rule group");
  EXPECT_EQ(editor->nameText(), "Mine");
  EXPECT_EQ(editor->nameError(), "");

  // An invalid name shows its error at once but stays in the editor: the callback is not run and
  // the group keeps its last valid name.
  editor->setNameText("");
  EXPECT_EQ(editor->nameError(), "Name cannot be empty");
  EXPECT_TRUE(f.saved.empty());
  QStringList committed;
  for (const QString word : {"D", "DI", "DIR", "DIRE", "DIREC", "DIRECT"}) {
    editor->setNameText(word);
    committed.append(f.names().front());
  }
  // The name is typed letter by letter. The five prefixes are valid and save once each; the sixth
  // text is reserved, so the committed name stays at DIREC and the save count at 5.
  EXPECT_EQ(committed, (QStringList{"D", "DI", "DIR", "DIRE", "DIREC", "DIREC"}));
  EXPECT_EQ(editor->nameError(), "This rule group name is reserved");
  EXPECT_EQ(editor->group().name, "DIREC");
  EXPECT_EQ(f.saved.size(), 5u);

  editor->setNameText("Work");
  EXPECT_EQ(editor->nameError(), "Current Name already exists");
  editor->setNameText("   ");
  EXPECT_EQ(editor->nameError(), "Name cannot be empty");
  editor->setNameText(" DIREC ");  // the committed name again: nothing to save
  EXPECT_EQ(f.saved.size(), 5u);
  // Blanks around the name are cut before it is checked and stored, so this saves "Home" and
  // becomes the sixth save.
  editor->setNameText("  Home  ");
  EXPECT_EQ(editor->nameError(), "");
  EXPECT_EQ(f.names(), (QStringList{"Home", "Work"}));
  EXPECT_EQ(f.saved.size(), 6u);

  // Rule changes made while the name is invalid keep the last valid name.
  editor->setNameText("a,b");
  // "a,b" is refused for its comma, yet the rule is still accepted and goes out together with the
  // name Home.
  editor->acceptRule("DOMAIN,x.com", std::nullopt);
  EXPECT_EQ(f.model.rules().groups[0], (UserExtraRuleGroup{"a", "Home", List<QString>{"DOMAIN,x.com"}}));
}

TEST_F(UserExtraRulesEditorTest, DuplicateAddIsRefusedAndAnUnchangedEditAccepted) {
  Field f(read(R"({"groups": [{"id": "a", "name": "A", "rules": ["DOMAIN-SUFFIX,example.com", "DOMAIN,b.com"]}]})"));
  UserExtraRuleGroupEditorModel* editor = f.editor(0);
  Tester rowsTester(editor->rulesModel(), Tester::FailureReportingMode::Fatal);
  QSignalSpy notices(editor, &UserExtraRuleGroupEditorModel::notice);

  UserExtraRuleDialogModel* add = editor->openRuleDialog();
  // The new dialog starts on DOMAIN-SUFFIX, so this content gives "DOMAIN-SUFFIX,example.com", the
  // same text as row 0.
  add->setContent("example.com");
  // confirm() returns true because the dialog judges only the form of the rule. The duplicate is
  // found afterwards by the group editor, which answers with a notice and saves nothing.
  EXPECT_TRUE(add->confirm());
  ASSERT_EQ(notices.count(), 1);
  // takeFirst also removes the recorded signal, so the counts further down start again from zero.
  EXPECT_EQ(notices.takeFirst().at(0).toString(), "Rule already exists");
  EXPECT_TRUE(f.saved.empty());

  // Opened with a row, the dialog is filled from that rule. A rule is not a duplicate of itself,
  // so confirming it unchanged raises no notice, though it does commit once.
  UserExtraRuleDialogModel* edit = editor->openRuleDialog(0);
  EXPECT_TRUE(edit->confirm());
  EXPECT_EQ(notices.count(), 0);
  EXPECT_EQ(f.saved.size(), 1u);
  // Editing a rule into another one of the list is refused too.
  UserExtraRuleDialogModel* clash = editor->openRuleDialog(0);
  // Row 0 becomes "DOMAIN,b.com", which row 1 already holds, so the edit ends in a notice and row
  // 0 keeps its old rule.
  clash->setType("DOMAIN");
  clash->setContent("b.com");
  EXPECT_TRUE(clash->confirm());
  EXPECT_EQ(notices.count(), 1);

  UserExtraRuleDialogModel* other = editor->openRuleDialog(1);
  // The trailing Proxy is dropped when the rule is normalised, so row 1 is stored as
  // "DOMAIN,c.com".
  other->setContent("c.com,Proxy");
  EXPECT_TRUE(other->confirm());
  EXPECT_EQ(column(editor->rulesModel(), "modelData"), (QStringList{"DOMAIN-SUFFIX,example.com", "DOMAIN,c.com"}));
  EXPECT_EQ(f.saved.back()["groups"][0]["rules"], Json::parse(R"(["DOMAIN-SUFFIX,example.com", "DOMAIN,c.com"])"));
  // Two rows have the indexes 0 and 1; an index past them gives a null pointer instead of an empty
  // dialog.
  EXPECT_EQ(editor->openRuleDialog(2), nullptr);
}

TEST_F(UserExtraRulesEditorTest, AStoredRuleThatNoLongerNormalisesIsComparedAsStored) {
  const UserExtraRuleGroup group{"g", "G", List<QString>{"DOMAIN-REGEX,^a,src"}};
  int saves = 0;
  // The group is handed straight to the editor, because UserExtraRules::fromJson would drop a rule
  // that no longer normalises.
  UserExtraRuleGroupEditorModel editor(group, {}, [&](const UserExtraRuleGroup&) { ++saves; });
  QSignalSpy notices(&editor, &UserExtraRuleGroupEditorModel::notice);
  // The text equals the stored one, so it is refused with a notice. The next call differs by the
  // missing ",src" and is therefore a new rule, which accounts for the single save.
  editor.acceptRule("DOMAIN-REGEX,^a,src", std::nullopt);
  EXPECT_EQ(notices.count(), 1);
  editor.acceptRule("DOMAIN-REGEX,^a", std::nullopt);
  EXPECT_EQ(saves, 1);
}

TEST_F(UserExtraRulesEditorTest, TheRuleDialog) {
  UserExtraRuleDialogModel add(std::nullopt);
  EXPECT_EQ(add.title(), "Add rule");
  EXPECT_EQ(add.type(), "DOMAIN-SUFFIX");
  EXPECT_EQ(add.typeIndex(), 1);
  EXPECT_EQ(add.content(), "");
  EXPECT_EQ(add.contentError(), "");  // not checked before the user acts
  EXPECT_EQ(add.types().size(), 13);
  EXPECT_EQ(add.typeDescription(), "Match a domain and all subdomains, such as example.com.");
  QSignalSpy accepted(&add, &UserExtraRuleDialogModel::accepted);
  // The first confirm() is what makes the error visible: the content was just as empty before, but
  // contentError() stayed blank. A refused confirm does not emit accepted.
  EXPECT_FALSE(add.confirm());
  EXPECT_EQ(add.contentError(), "Enter match content.");
  EXPECT_EQ(accepted.count(), 0);

  // The text is split at the first comma only, so the option after the address stays part of the
  // content.
  UserExtraRuleDialogModel edit(QString("IP-CIDR,1.1.1.1/32,no-resolve"));
  EXPECT_EQ(edit.title(), "Edit rule");
  EXPECT_EQ(edit.type(), "IP-CIDR");
  EXPECT_EQ(edit.content(), "1.1.1.1/32,no-resolve");

  UserExtraRuleDialogModel typed(std::nullopt);
  typed.setTypeIndex(0);
  EXPECT_EQ(typed.type(), "DOMAIN");
  typed.setContent(" example.com ");
  EXPECT_EQ(typed.contentError(), "");
  EXPECT_EQ(typed.rule(), "DOMAIN,example.com");
  // Changing the type checks the content already typed against the new type: example.com passed as
  // a DOMAIN but is no address range, so the error appears without a confirm.
  typed.setType("IP-CIDR");
  EXPECT_EQ(typed.contentError(), "Enter a supported proxy rule.");
  EXPECT_FALSE(typed.valid());
  QSignalSpy typedAccepted(&typed, &UserExtraRuleDialogModel::accepted);
  EXPECT_FALSE(typed.confirm());
  typed.setContent("1.1.1.0/24");
  EXPECT_TRUE(typed.confirm());
  // One signal for two confirms: the refused one above emitted nothing.
  ASSERT_EQ(typedAccepted.count(), 1);
  EXPECT_EQ(typedAccepted.at(0).at(0).toString(), "IP-CIDR,1.1.1.0/24");

  typed.setTypeIndex(13);  // past the list: unchanged
  EXPECT_EQ(typed.type(), "IP-CIDR");
  typed.setTypeIndex(12);
  EXPECT_EQ(typed.type(), "NETWORK");
  EXPECT_EQ(typed.contentError(), "Enter a supported proxy rule.");
}

TEST_F(UserExtraRulesEditorTest, BatchOutcomes) {
  Field f(read(R"({"groups": [{"id": "a", "name": "A", "rules": ["DOMAIN,a.com"]}]})"));
  UserExtraRuleGroupEditorModel* editor = f.editor(0);
  QSignalSpy notices(editor, &UserExtraRuleGroupEditorModel::notice);

  UserExtraRuleBatchDialogModel* batch = editor->openBatchDialog();
  EXPECT_EQ(batch->title(), "Batch input rules");
  QSignalSpy accepted(batch, &UserExtraRuleBatchDialogModel::accepted);
  // Both lines are comments, so no rule is found and the general error appears, with no line to
  // blame.
  batch->setText("# comments only\n#");
  EXPECT_FALSE(batch->confirm());
  EXPECT_EQ(batch->errorText(), "Enter at least one rule.");
  EXPECT_TRUE(batch->lineErrors().isEmpty());

  batch->setText("DOMAIN,b.com\nFOO,x");
  EXPECT_EQ(batch->errorText(), "");
  EXPECT_FALSE(batch->confirm());
  // Lines are numbered from 1. One bad line refuses the whole batch: the valid first line is not
  // added either, as the empty f.saved below confirms.
  EXPECT_EQ(batch->lineErrors(), (QStringList{"Line 2: Unsupported rule type: FOO"}));
  EXPECT_EQ(batch->errorText(), "");  // rules were found: only the lines show
  batch->setText("DOMAIN,b.com\nFOO,x ");  // typing clears the panel until the next confirm
  EXPECT_FALSE(batch->hasLineErrors());
  EXPECT_FALSE(batch->confirm());
  EXPECT_TRUE(batch->hasLineErrors());

  // A line already in the group counts as a refused line.
  batch->setText("domain,a.com");
  EXPECT_FALSE(batch->confirm());
  EXPECT_EQ(batch->lineErrors(), (QStringList{"Line 1: This rule already exists."}));
  EXPECT_TRUE(f.saved.empty());
  EXPECT_EQ(accepted.count(), 0);

  // The text mixes \n and \r\n line ends. The comment line is passed over without counting as
  // skipped, hence "Added 2, skipped 0", and the last rule loses Proxy but keeps no-resolve.
  batch->setText("DOMAIN,b.com\n# note\r\nIP-CIDR,1.1.1.1/32,no-resolve,Proxy");
  EXPECT_TRUE(batch->confirm());
  EXPECT_EQ(accepted.count(), 1);
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), "Added 2, skipped 0");
  EXPECT_EQ(f.saved.back()["groups"][0]["rules"],
            Json::parse(R"(["DOMAIN,a.com", "DOMAIN,b.com", "IP-CIDR,1.1.1.1/32,no-resolve"])"));
}

TEST_F(UserExtraRulesEditorTest, DraggingSwapsAndTheSavedJsonFollows) {
  Field f(read(R"({"groups": [{"id": "a", "name": "A", "rules": []}, {"id": "b", "name": "B", "rules": []},
                              {"id": "c", "name": "C", "rules": []}]})"));
  // The second argument is a gap counted before the row is taken out. A leaves row 0 for gap 2,
  // the one behind B; with A gone that gap is row 1, which gives B, A, C.
  f.model.moveGroup(0, 2);  // below the next one: the two swap
  EXPECT_EQ(f.names(), (QStringList{"B", "A", "C"}));
  EXPECT_EQ(column(f.model.groups(), "name"), (QStringList{"B", "A", "C"}));
  EXPECT_EQ(f.saved.back().dump(),
            R"({"groups":[{"id":"b","name":"B","rules":[]},{"id":"a","name":"A","rules":[]},)"
            R"({"id":"c","name":"C","rules":[]}]})");
  f.model.moveGroup(2, 0);  // upwards: lands at the gap itself
  EXPECT_EQ(f.names(), (QStringList{"C", "B", "A"}));
  f.model.moveGroup(0, 3);  // the gap after the last row
  EXPECT_EQ(f.names(), (QStringList{"B", "A", "C"}));
  // With three rows, the rows run from 0 to 2 and the gaps from 0 to 3. Gap 4, row 3 and row -1
  // fall outside, so the three calls change nothing and save nothing.
  const std::size_t saves = f.saved.size();
  f.model.moveGroup(0, 4);
  f.model.moveGroup(3, 0);
  f.model.moveGroup(-1, 0);
  EXPECT_EQ(f.saved.size(), saves);
  EXPECT_EQ(f.names(), (QStringList{"B", "A", "C"}));

  // The editor is given no callback here, and its moves and deletes still work on its own copy of
  // the rules.
  UserExtraRuleGroupEditorModel editor({"g", "G", List<QString>{"DOMAIN,1", "DOMAIN,2", "DOMAIN,3"}}, {}, nullptr);
  Tester rowsTester(editor.rulesModel(), Tester::FailureReportingMode::Fatal);
  editor.moveRule(0, 2);
  EXPECT_EQ(column(editor.rulesModel(), "modelData"), (QStringList{"DOMAIN,2", "DOMAIN,1", "DOMAIN,3"}));
  // Row 3 does not exist and is ignored. Row 0 holds "DOMAIN,2" after the swap, so that is the
  // rule that goes.
  editor.deleteRule(3);
  editor.deleteRule(0);
  EXPECT_EQ(editor.group().rules.items(), (std::vector<QString>{"DOMAIN,1", "DOMAIN,3"}));
  editor.deleteRule(1);
  editor.deleteRule(0);
  EXPECT_FALSE(editor.hasRules());
}

TEST_F(UserExtraRulesEditorTest, EditingOneOfTwoGroupsStoredUnderOneIdLeavesTheOther) {
  Field f(read(R"({"groups": [{"id": "same", "name": "A", "rules": ["DOMAIN,a.com"]},
                              {"id": "same", "name": "B", "rules": ["DOMAIN,b.com"]}]})"));
  EXPECT_EQ(f.model.groups()->rowCount(), 2);
  // Groups are opened by id, so two groups sharing one would both lead to the same editor. Reading
  // gives the second a new id, which lets each edit reach its own group.
  f.editor(0)->setNameText("A2");
  f.editor(1)->acceptRule("DOMAIN,c.com", std::nullopt);
  ASSERT_EQ(f.saved.size(), 2u);
  // This refers into the last saved value and would dangle if another commit made the vector grow,
  // so no edit may follow it.
  const Json& groups = f.saved.back()["groups"];
  EXPECT_EQ(groups[0]["name"], "A2");
  EXPECT_EQ(groups[0]["rules"], Json::parse(R"(["DOMAIN,a.com"])"));
  EXPECT_EQ(groups[1]["name"], "B");
  EXPECT_EQ(groups[1]["rules"], Json::parse(R"(["DOMAIN,b.com", "DOMAIN,c.com"])"));
}

TEST_F(UserExtraRulesEditorTest, CountsFollowTheLanguage) {
  Field f(read(R"({"groups": [{"id": "a", "name": "A", "rules": ["DOMAIN,a"]}]})"));
  // The model was built under English and is not told of the switch, so its texts must be made
  // when they are read and not kept from construction.
  l10n::Messages::load(l10n::Locale("ja"));
  EXPECT_EQ(column(f.model.groups(), "ruleCountText"), QStringList{l10n::Messages().userExtraRulesRuleCount(1)});
  EXPECT_NE(f.model.summary(), "1 groups, 1 rules");
  l10n::Messages::load(l10n::Locale("en"));
  EXPECT_EQ(column(f.model.groups(), "ruleCountText"), QStringList{"1 rules"});
}

}  // namespace
}  // namespace qirvo::config
