// The account deletion dialog as a view model: its texts in order, its size,
// its actions, and the sentence check of the shown language.
#include <gtest/gtest.h>

#include "app/account/view/delete_account_dialog.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;

// The cases below are made from this sentence by changing one thing at a time, so it has to match
// the English text exactly, final full stop included.
const QString kEnglishSentence = QStringLiteral(
    "I want to delete my account and all my data. I give up all my wallet balance, plans, etc. I know this cannot be "
    "recovered.");

// The loaded language is shared by the whole process, and one test switches it to Japanese.
// English is loaded before and after a test, so neither this suite nor a later one inherits the
// wrong language.
class DeleteAccountDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::Messages::load(l10n::Locale("en")); }
  void TearDown() override { l10n::Messages::load(l10n::Locale("en")); }
};

TEST_F(DeleteAccountDialogTest, TheDialogShowsItsTextsInOrderAtItsWidth) {
  DeleteAccountDialogModel model;
  EXPECT_EQ(model.title(), "Delete Account");
  EXPECT_EQ(model.warning(), "Warning: All your data will be deleted and cannot be recovered.");
  EXPECT_EQ(model.finalWarning(), "This is the final warning. Your account will be permanently deleted after confirmation.");
  // The colon is the full-width one, followed by a line break and the sentence in straight quotes.
  EXPECT_EQ(model.instruction(), "Please enter the text to confirm：\n\"" + kEnglishSentence + "\"");
  EXPECT_EQ(model.inputHint(), "Please enter the text to confirm");
  EXPECT_EQ(model.inputMaxLines(), 3);
  EXPECT_TRUE(model.scrollable());
  EXPECT_TRUE(model.error().isEmpty());

  // What the view reads is a list of maps; actions() has the same order. Index 1 is the confirming
  // button in both, the index that press(1) uses further down.
  const QVariantList buttons = model.buttons();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0].toMap().value("label").toString(), "Cancel");
  EXPECT_EQ(buttons[1].toMap().value("label").toString(), "Confirm Delete");
  EXPECT_EQ(model.actions()[0].role, ui::DialogActionRole::Cancel);
  EXPECT_EQ(model.actions()[1].role, ui::DialogActionRole::Destructive);

  // 420 wide, never wider than the screen less 40.
  const struct {
    // The width is the smaller of 420 and the screen less 40. At 460 both are 420; at 459 the
    // screen side wins with 419, and 300 leaves 260.
    double viewWidth;
    double width;
  } widths[] = {{1000, 420}, {460, 420}, {459, 419}, {300, 260}};
  for (const auto& w : widths) {
    SCOPED_TRACE(w.viewWidth);
    EXPECT_EQ(model.boxWidth(w.viewWidth, 800, false), w.width);
  }
}

TEST_F(DeleteAccountDialogTest, OnlyConfirmDeleteChecksTheSentenceOfTheShownLanguage) {
  // Loading returns the texts but also switches the shown language, so English is loaded again
  // right after the sentence is taken.
  const QString japanese = l10n::Messages::load(l10n::Locale("ja")).deleteAccountConfirmText();
  l10n::Messages::load(l10n::Locale("en"));
  QString oneLetter = kEnglishSentence;
  oneLetter[2] = QLatin1Char('W');
  const struct {
    const char* name;
    const char* language;
    QString typed;
    // Blanks, tabs and line breaks at either end are ignored. Inside, the text must match exactly:
    // a capital W, a doubled blank or a missing full stop is enough to refuse it.
    bool accepted;
  } cases[] = {
      {"exact", "en", kEnglishSentence, true},
      {"trailing blank", "en", kEnglishSentence + " ", true},
      {"trailing line break", "en", kEnglishSentence + "\n", true},
      {"leading blanks", "en", "  \t" + kEnglishSentence, true},
      {"a letter's case", "en", oneLetter, false},
      {"no full stop", "en", kEnglishSentence.chopped(1), false},
      {"a blank inside doubled", "en", QString(kEnglishSentence).replace(" my ", "  my "), false},
      {"empty", "en", "", false},
      {"English under Japanese", "ja", kEnglishSentence, false},
      {"Japanese under Japanese", "ja", japanese, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sentence that counts is that of the language shown now, so the language is loaded before
    // the model is built and pressed.
    l10n::Messages::load(l10n::Locale(c.language));
    DeleteAccountDialogModel model;
    // Stays empty unless the model asks to be closed, which tells "not closed" from "closed with
    // false".
    std::optional<QVariant> closedWith;
    QObject::connect(&model, &ui::AppDialogModel::closeRequested, [&](const QVariant& v) { closedWith = v; });
    model.setText(c.typed);
    EXPECT_TRUE(model.error().isEmpty());  // typing alone shows no error
    model.press(1);
    if (c.accepted) {
      ASSERT_TRUE(closedWith);
      EXPECT_EQ(*closedWith, QVariant(true));
      EXPECT_TRUE(model.error().isEmpty());
    } else {
      EXPECT_FALSE(closedWith);  // stays open
      // Read in the language of the row, so under Japanese the Japanese error is expected.
      EXPECT_EQ(model.error(), l10n::Messages().deleteAccountInputError());
      EXPECT_FALSE(model.error().isEmpty());
    }
  }
}

// The three outcomes reach the caller unmixed: true, false, and no value when the dialog went away
// without a button.
TEST_F(DeleteAccountDialogTest, TheAnswerIsTrueOnlyFromConfirmDelete) {
  const struct {
    const char* name;
    std::optional<QVariant> closedWith;
    std::optional<bool> answer;
  } cases[] = {
      {"confirm", QVariant(true), true},
      {"cancel", QVariant(false), false},
      {"closed otherwise", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto presenter = std::make_shared<qirvo::test::RecordingDialogPresenter>();
    auto screen = std::make_shared<qirvo::test::FakeViewContext>();
    auto shown = qirvo::test::startProbe(showDeleteAccountDialog(presenter, screen));
    ASSERT_EQ(presenter->dialogs.size(), 1u);
    // A tap beside the dialog must not close it, but it can still be closed without a button, as
    // the third row does.
    EXPECT_FALSE(presenter->dialogs[0].route.barrierDismissible);
    EXPECT_EQ(presenter->dialogs[0].context, screen);
    qirvo::test::FakeViewContext dialogContext;
    // The presenter just records the dialog, so the test calls the builder itself to get at the
    // content a view would be given.
    const ui::DialogContent content = presenter->dialogs[0].builder(dialogContext);
    EXPECT_EQ(content.key, ui::DialogKey::deleteAccount);
    // The model travels as a plain QObject pointer among the properties; the cast gives null for
    // any other type, which the next check catches.
    auto* model = qobject_cast<DeleteAccountDialogModel*>(
        content.properties.value(ui::kDialogModelProperty).value<QObject*>());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->title(), "Delete Account");
    presenter->answerDialog(c.closedWith);
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return shown.done(); }));
    EXPECT_EQ(shown.value(), c.answer);
  }
}

}  // namespace
}  // namespace qirvo::account
