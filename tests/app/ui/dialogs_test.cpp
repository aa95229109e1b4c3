/*
 * Tests the models behind the app's dialogs: box size, lifetime, buttons, and the confirm, options
 * and text input variants with the functions that open them. A model never closes anything itself.
 * It emits closeRequested with a value, or an invalid QVariant for none, and the test plays the
 * view by passing that on to a fake context or presenter. The opener then turns the answer into a
 * result or a callback, which is checked once pending events have run.
 */
#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/dialogs/confirm_dialogs.h"
#include "app/ui/dialogs/options_dialog.h"
#include "app/ui/dialogs/text_input_dialog.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::ui {
namespace {

void settle() { QCoreApplication::processEvents(); }

// The model travels in the content's properties as a plain QObject pointer. The cast gives null
// when the property is missing or holds another type, so callers assert on it before use.
template <typename M>
M* modelOf(const ui::DialogContent& content) {
  return qobject_cast<M*>(content.properties.value(QString::fromLatin1(kDialogModelProperty)).value<QObject*>());
}

// The view's part: a model that asks to close closes the fake's oldest dialog.
void closeThroughModel(test::FakeViewContext& context, AppDialogModel* model) {
  // Captures the context by reference, so it must outlive the connection. An invalid value becomes
  // none, which is how Cancel and a tap outside end up the same.
  QObject::connect(model, &AppDialogModel::closeRequested, [&context](const QVariant& v) {
    context.answer(v.isValid() ? std::optional<QVariant>(v) : std::nullopt);
  });
}

QStringList labels(const AppDialogModel& model) {
  QStringList out;
  for (const QVariant& b : model.buttons()) out.push_back(b.toMap().value("label").toString());
  return out;
}

TEST(AppDialogBox, FollowsTheViewAndTheTvFlag) {
  // The expected box lists the smallest width, the largest width and the largest height. A
  // measured view loses 40 on each axis: 320 x 400 leaves 280 and 360. Results stop at 0 (30 - 40)
  // and at a height of 500 (541 - 40 = 501), and a view of 0 x 0 gets the defaults. The TV flag
  // fixes the smallest width at 400 whatever the view, while a requested 560 still yields to a
  // narrow view: 500 - 40 = 460.
  struct Row {
    const char* name;
    QSizeF view;
    bool tv;
    std::optional<double> width;
    AppDialogBox box;
  };
  const Row rows[] = {
      {"small view", {320, 400}, false, {}, {280, 300, 360}},
      {"not yet measured", {0, 0}, false, {}, {300, 300, 500}},
      {"one past the margin", {41, 41}, false, {}, {1, 300, 1}},
      {"narrower than the margin", {30, 30}, false, {}, {0, 300, 0}},
      {"tall view capped", {1000, 541}, false, {}, {300, 300, 500}},
      {"just under the cap", {1000, 539}, false, {}, {300, 300, 499}},
      {"tv ignores a requested width", {1000, 800}, true, 560, {400, 560, 500}},
      {"tv default", {200, 800}, true, {}, {400, 400, 500}},
      {"requested width in a wide view", {1000, 800}, false, 560, {560, 560, 500}},
      {"requested width in a narrow view", {500, 800}, false, 560, {460, 560, 500}},
  };
  for (const Row& r : rows) EXPECT_EQ(appDialogBox(r.view, r.tv, r.width), r.box) << r.name;
}

TEST(AppDialogModelLife, GoesWhenTheOwnerAndEveryViewAreDone) {
  struct Row {
    const char* name;
    int views;
    bool viewsGoFirst;
  };
  for (const Row r : {Row{"no view", 0, false}, Row{"one view outlives the owner", 1, false},
                      Row{"two views outlive the owner", 2, false}, Row{"the views go first", 2, true}}) {
    auto model = makeDialogModel<AppDialogModel>(AppDialogModel::Fields{.title = "t"});
    // Turns null when the model is destroyed, so it can be asked without keeping the model alive.
    QPointer<AppDialogModel> alive = model.get();
    std::vector<std::unique_ptr<QObject>> views;
    // Plain QObjects stand in for views; the model must stay until each one it is held for is
    // gone.
    for (int i = 0; i < r.views; ++i) model->holdFor(views.emplace_back(std::make_unique<QObject>()).get());
    if (r.viewsGoFirst) views.clear();
    settle();
    EXPECT_TRUE(alive) << r.name << ": the owner still holds it";
    model.reset();
    // Deferred deletes are not handled by processEvents() outside a running event loop, so they
    // are sent by name. Without this the model would still look alive after its last holder left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Releasing the owner ends the model only when no view is left. That covers both the row
    // without views and the one whose views went first.
    EXPECT_EQ(static_cast<bool>(alive), !views.empty()) << r.name;
    while (!views.empty()) {
      // Views go one at a time: with two, the model must survive the first removal and go after
      // the second.
      views.pop_back();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_EQ(static_cast<bool>(alive), !views.empty()) << r.name << " with " << views.size() << " views left";
    }
  }
}

TEST(DialogActionButtons, RoleGivesTheKindAndAMissingHandlerDisables) {
  const std::vector<DialogAction> actions = {
      {"c", [] {}, DialogActionRole::Cancel},      {"s", [] {}, DialogActionRole::Secondary},
      {"p", [] {}, DialogActionRole::Primary},     {"d", [] {}, DialogActionRole::Destructive},
      {"none", nullptr, DialogActionRole::Primary, false, "add"},
  };
  const QVariantList buttons = buildDialogActionButtons(actions);
  ASSERT_EQ(buttons.size(), 5);
  // Cancel and Secondary look alike as text buttons. The last action keeps the Filled kind of its
  // role even though its missing handler disables it.
  const DialogButtonKind kinds[] = {DialogButtonKind::Text, DialogButtonKind::Text, DialogButtonKind::Filled,
                                    DialogButtonKind::ErrorFilled, DialogButtonKind::Filled};
  for (int i = 0; i < 5; ++i) {
    const QVariantMap b = buttons[i].toMap();
    EXPECT_EQ(b.value("label").toString(), actions[size_t(i)].label);
    EXPECT_EQ(b.value("kind").toInt(), int(kinds[i])) << i;
    EXPECT_EQ(b.value("enabled").toBool(), i < 4) << i;
  }
  EXPECT_EQ(buttons[4].toMap().value("icon").toString(), "add");
  // Five actions make 0 to 4 the valid indexes. The presses below must return quietly, since
  // calling the empty handler of button 4 would throw.
  AppDialogModel model({"t"}, actions);
  model.press(4);   // disabled: nothing to call
  model.press(-1);  // out of range
  model.press(5);
}

TEST(ConfirmDialog, CancelFalseConfirmTrueDismissedNone) {
  for (const std::optional<int> pressed : {std::optional<int>(0), std::optional<int>(1), std::optional<int>()}) {
    for (const DialogActionRole role : {DialogActionRole::Primary, DialogActionRole::Destructive}) {
      test::RecordingDialogPresenter presenter;
      auto context = std::make_shared<test::FakeViewContext>();
      auto asked = test::startProbe(
          role == DialogActionRole::Destructive
              ? showDestructiveConfirmDialog(presenter, "Delete", context, "<b>gone</b>", "Logout")
              : showConfirmDialog(presenter, "Go", context, "<b>gone</b>", "Logout"));
      ASSERT_EQ(presenter.dialogs.size(), 1u);
      EXPECT_EQ(presenter.dialogs.front().context, context) << "shown on the caller's context";
      // The recording presenter only stores the builder, so the test runs it to get the content a
      // real presenter would show.
      const DialogContent content = presenter.dialogs.front().builder(*context);
      EXPECT_EQ(content.key, DialogKey::message);
      EXPECT_EQ(content.properties.value("message").toString(), "<b>gone</b>");
      auto* model = modelOf<AppDialogModel>(content);
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->title(), "Logout");
      EXPECT_EQ(labels(*model), (QStringList{"Cancel", role == DialogActionRole::Destructive ? "Delete" : "Go"}));
      EXPECT_EQ(model->buttons()[1].toMap().value("kind").toInt(),
                int(role == DialogActionRole::Destructive ? DialogButtonKind::ErrorFilled : DialogButtonKind::Filled));
      // Wired by hand to the presenter, because here the presenter and not the view context holds
      // the pending answer.
      QObject::connect(model, &AppDialogModel::closeRequested,
                       [&](const QVariant& v) { presenter.answerDialog(v); });
      if (pressed)
        model->press(*pressed);
      else
        presenter.answerDialog(std::nullopt);  // the barrier
      settle();
      ASSERT_TRUE(asked.done());
      // Button 0 is Cancel and gives false, button 1 gives true. A dismissal gives none, so
      // callers can tell it from a refusal.
      EXPECT_EQ(asked.value(), pressed ? std::optional<bool>(*pressed == 1) : std::nullopt);
    }
  }
}

TEST(ConfirmDialog, NotShownIsNone) {
  test::RecordingDialogPresenter presenter;
  auto asked = test::startProbe(showConfirmDialog(presenter, "Go", nullptr, "m", "t"));
  presenter.answerDialog(std::nullopt);
  settle();
  EXPECT_EQ(asked.value(), std::nullopt);
}

// Compared by value: the delegate finds the selected index this way, and the tests compare what
// was received.
struct Option {
  int id;
  bool operator==(const Option&) const = default;
};

// Keeps a reference to received, which must outlive the answer. Ids start at 1 and indexes at 0,
// so choosing index 2 gives Option{3}.
OptionsDelegate<Option> delegateOf(std::vector<std::optional<Option>>& received, std::optional<Option> value) {
  return {"Mode",
          {{1}, {2}, {3}},
          [](const Option& o) { return QStringLiteral("option %1").arg(o.id); },
          value,
          [&received](std::optional<Option> o) { received.push_back(o); }};
}

TEST(OptionsDialog, StandardHasNoButtonsAndClosesByAChoiceOrTheBarrier) {
  struct Row {
    const char* name;
    std::optional<Option> value;
    std::optional<int> choose;  // none: the barrier
    std::optional<Option> expected;
    int selected;
  };
  const Row rows[] = {
      {"another option", Option{2}, 2, Option{3}, 1},
      {"the selected one again", Option{2}, 1, Option{2}, 1},
      {"barrier", Option{2}, {}, {}, 1},
      {"no current value", {}, 0, Option{1}, -1},
      {"a value not among the options", Option{9}, {}, {}, -1},
  };
  for (const Row& r : rows) {
    test::FakeViewContext context;
    std::vector<std::optional<Option>> received;
    // The delegate is a temporary that is gone before the dialog is answered, so open() has to
    // keep the options and the callback itself.
    auto opened = test::startProbe(delegateOf(received, r.value).open(context, false));
    ASSERT_EQ(context.dialogs.size(), 1u) << r.name;
    EXPECT_EQ(context.dialogs.front().content.key, DialogKey::options);
    auto* model = modelOf<OptionsDialogModel>(context.dialogs.front().content);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->buttons().isEmpty()) << r.name;
    EXPECT_FALSE(model->scrollable());
    EXPECT_EQ(model->leftPadding(), 8);
    EXPECT_EQ(model->topPadding(), 16);
    EXPECT_EQ(model->texts(), (QStringList{"option 1", "option 2", "option 3"}));
    // The index is -1 both with no current value and with one that is not listed, such as
    // Option{9}.
    EXPECT_EQ(model->selectedIndex(), r.selected) << r.name;
    closeThroughModel(context, model);
    if (r.choose)
      model->choose(*r.choose);
    else
      context.answer(std::nullopt);
    settle();
    ASSERT_TRUE(opened.done()) << r.name;
    // Choosing the option already selected still reports it; the callback is not skipped for an
    // unchanged value.
    EXPECT_EQ(received, (std::vector<std::optional<Option>>{r.expected})) << r.name << ": onChanged once, also with none";
  }
}

TEST(OptionsDialog, TvCancelClosesWithNone) {
  test::FakeViewContext context;
  std::vector<std::optional<Option>> received;
  // The TV flag makes the list scroll, changes the padding and adds a Cancel button, the only one
  // and so index 0. It answers none, just as the barrier does.
  auto opened = test::startProbe(delegateOf(received, Option{1}).open(context, true));
  auto* model = modelOf<OptionsDialogModel>(context.dialogs.front().content);
  EXPECT_TRUE(model->scrollable());
  EXPECT_EQ(model->leftPadding(), 0);
  EXPECT_EQ(model->topPadding(), 8);
  EXPECT_EQ(labels(*model), QStringList{"Cancel"});
  closeThroughModel(context, model);
  model->press(0);
  settle();
  EXPECT_EQ(received, (std::vector<std::optional<Option>>{std::nullopt}));
}

// Valid indexes run from 0 to count - 1, so 3 of 3 is already outside. The text "x" matters
// because QVariant converts it to 0, which would pass for the first option if the conversion were
// not checked.
TEST(OptionsDialog, AnIndexOutsideTheOptionsIsNone) {
  EXPECT_EQ(chosenIndex(QVariant(3), 3), std::nullopt);
  EXPECT_EQ(chosenIndex(QVariant(-1), 3), std::nullopt);
  EXPECT_EQ(chosenIndex(QVariant(2), 3), 2);
  EXPECT_EQ(chosenIndex(QVariant("x"), 3), std::nullopt);
  EXPECT_EQ(chosenIndex(std::nullopt, 3), std::nullopt);
}

// Returns the error to show, or none when the text is valid. An empty text passes, as there is no
// character to reject.
std::optional<QString> digitsOnly(const QString& s) {
  for (QChar c : s)
    if (!c.isDigit()) return QStringLiteral("digits only");
  return std::nullopt;
}

// The fields are title, value, suffix, reset value and validator. Whether Reset is offered is
// settled once, by comparing value and reset value at construction. Otherwise the buttons and
// their indexes would shift while the user types.
TEST(TextInputDialog, ResetOnlyWhenTheValueDiffersAtBuild) {
  TextInputDialogModel same({"Port", "7890", "", "7890", digitsOnly});
  EXPECT_EQ(labels(same), QStringList{"Submit"});
  EXPECT_EQ(same.buttons()[0].toMap().value("kind").toInt(), int(DialogButtonKind::Filled));
  same.setText("1");
  EXPECT_EQ(labels(same), QStringList{"Submit"}) << "typing does not add Reset";
  TextInputDialogModel differs({"Port", "1", "s", "7890", digitsOnly});
  EXPECT_EQ(labels(differs), (QStringList{"Reset", "Submit"}));
  EXPECT_EQ(differs.buttons()[0].toMap().value("kind").toInt(), int(DialogButtonKind::Text));
  EXPECT_EQ(differs.suffix(), "s");
  differs.setText("7890");
  EXPECT_EQ(labels(differs), (QStringList{"Reset", "Submit"})) << "typing does not remove it either";
}

TEST(TextInputDialog, SubmitValidatesResetClosesWithTheResetValue) {
  // 7890 differs from the reset value 1080, so Reset is button 0 and Submit is button 1.
  TextInputDialogModel m({"Port", "7890", "", "1080", digitsOnly});
  std::vector<QVariant> closes;
  QObject::connect(&m, &AppDialogModel::closeRequested, [&](const QVariant& v) { closes.push_back(v); });
  // The validator speaks up only after a change, so a dialog never opens with an error already
  // showing.
  EXPECT_EQ(m.error(), "") << "no error before the user types";
  m.setText("80x");
  EXPECT_EQ(m.error(), "digits only") << "shown as soon as the user types";
  m.press(1);  // Submit
  EXPECT_TRUE(closes.empty()) << "an invalid text stays open";
  EXPECT_EQ(m.error(), "digits only");
  // Reset skips validation and closes with its own value, whatever is in the field.
  m.press(0);  // Reset, over the invalid text
  EXPECT_EQ(closes, std::vector<QVariant>{QVariant("1080")});
  TextInputDialogModel valid({"Port", "7890", "", "1080", digitsOnly});
  QObject::connect(&valid, &AppDialogModel::closeRequested, [&](const QVariant& v) { closes.push_back(v); });
  valid.setText("81");
  valid.submit();
  // closes collects from several models in turn, so the newest entry is the one to look at.
  EXPECT_EQ(closes.back(), QVariant("81"));
  // Without a validator any text is accepted. The empty text closes as a valid empty string, which
  // is not the same as closing without a value.
  TextInputDialogModel unchecked({"Name", "", "", "", nullptr});
  QObject::connect(&unchecked, &AppDialogModel::closeRequested, [&](const QVariant& v) { closes.push_back(v); });
  unchecked.submit();
  EXPECT_EQ(closes.back(), QVariant(""));
}

TEST(InputDelegate, OnChangedGetsTheTextOrNone) {
  for (const bool dismiss : {false, true}) {
    test::FakeViewContext context;
    std::vector<std::optional<QString>> received;
    // Opens with the current value 7890. The callback hears about both endings: the typed text, or
    // none when dismissed.
    InputDelegate row{"Port", "7890", "", "1080", digitsOnly,
                      [&](std::optional<QString> v) { received.push_back(v); }};
    auto opened = test::startProbe(row.open(context));
    ASSERT_EQ(context.dialogs.size(), 1u);
    EXPECT_EQ(context.dialogs.front().content.key, DialogKey::textInput);
    auto* model = modelOf<TextInputDialogModel>(context.dialogs.front().content);
    EXPECT_EQ(model->text(), "7890");
    EXPECT_EQ(model->title(), "Port");
    closeThroughModel(context, model);
    if (dismiss) {
      context.answer(std::nullopt);
    } else {
      model->setText("99");
      model->submit();
    }
    settle();
    ASSERT_TRUE(opened.done());
    EXPECT_EQ(received, (std::vector<std::optional<QString>>{dismiss ? std::nullopt : std::optional<QString>("99")}));
  }
}

TEST(WebFieldInputDialog, TitleKindAndResults) {
  // The arguments are label, text, obscured and email. An empty label falls back to the title
  // "Input".
  WebFieldInputDialogModel unlabelled("", "", false, false);
  EXPECT_EQ(unlabelled.title(), "Input");
  EXPECT_EQ(unlabelled.fieldKind(), WebFieldInputDialogModel::PlainText);
  EXPECT_FALSE(unlabelled.obscured());
  EXPECT_TRUE(unlabelled.scrollable());
  WebFieldInputDialogModel password("Password", "x", true, false);
  EXPECT_EQ(password.title(), "Password");
  EXPECT_EQ(password.hint(), "Password");
  EXPECT_TRUE(password.obscured());
  EXPECT_EQ(password.fieldKind(), WebFieldInputDialogModel::VisiblePassword);
  // With both flags set the email kind wins over the password kind.
  EXPECT_EQ(WebFieldInputDialogModel("Mail", "", true, true).fieldKind(), WebFieldInputDialogModel::EmailAddress);
  EXPECT_EQ(labels(password), (QStringList{"Cancel", "OK"}));
  std::vector<QVariant> closes;
  QObject::connect(&password, &AppDialogModel::closeRequested, [&](const QVariant& v) { closes.push_back(v); });
  password.setText("secret");
  // Button 1 is OK and button 0 is Cancel. OK closes with the text as typed, without validation.
  password.press(1);
  EXPECT_EQ(closes, std::vector<QVariant>{QVariant("secret")});
  WebFieldInputDialogModel cancelled("a", "b", false, false);
  QObject::connect(&cancelled, &AppDialogModel::closeRequested, [&](const QVariant& v) { closes.push_back(v); });
  cancelled.press(0);
  // The list already holds "secret", a valid value, so an invalid last entry also proves that
  // Cancel did emit.
  EXPECT_FALSE(closes.back().isValid()) << "Cancel closes without a value";
}

}  // namespace
}  // namespace qirvo::ui
