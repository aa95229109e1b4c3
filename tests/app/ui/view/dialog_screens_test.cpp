// The dialogs as drawn under Xvfb: the frame's width after the view, the
// confirm button's colour by role, the options' radio rows, the text field's
// error and its Enter key.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/ui/dialogs/confirm_dialogs.h"
#include "app/ui/dialogs/dialog_registry.h"
#include "app/ui/dialogs/options_dialog.h"
#include "app/ui/dialogs/text_input_dialog.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/quick_setup.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace qirvo::ui {
namespace {

using test::testQml;

// Shows the root view with one page on its navigator, so depth 1 means no dialog is open and a
// pushed dialog makes it 2.
class DialogScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    // With loginRouteOpen false the root draws at seven eighths, and the widths expected below
    // would no longer follow from the window's size.
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")),
                                             {{QStringLiteral("navigatorKey"), QVariant::fromValue(&key)},
                                              {QStringLiteral("loginRouteOpen"), true}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, 500, 400));
    // The window has to stay active for the field to get active focus and for key presses to reach
    // it.
    ASSERT_TRUE(test::holdActive(*view));
    navigator = navigatorOf(key);
    ASSERT_TRUE(navigator);
    navigator->pushPage(testQml("TestPage.qml"));
  }
  // Every route's content at rest (its enter transition over), then a frame.
  QImage settled() {
    // Polls every match, since the page and a dialog can both have a routeContent. If none is
    // found the wait ends at once, so push the route first.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          bool still = true;
          forEachIn(view->rootObject(), "routeContent",
                    [&](QQuickItem* c) { still = still && c->opacity() == 1 && c->scale() == 1; });
          return still;
        },
        3000));
    QTest::qWait(50);
    return test::nextFrame(*view);
  }
  // Calls f for each item of that name in the visual tree, parents before children, where findItem
  // gives a single item.
  template <typename F>
  static void forEachIn(QQuickItem* item, const char* name, F&& f) {
    if (item->objectName() == QLatin1String(name)) f(item);
    for (QQuickItem* child : item->childItems()) forEachIn(child, name, f);
  }
  Route* push(const DialogContent& content) {
    return navigator->pushDialog(dialogComponent(content.key).value_or(QUrl()), content.properties);
  }
  QQuickItem* present(const char* name) { return test::findItem(view->rootObject(), QString::fromLatin1(name)); }
  // Waits up to 2 s for the item and gives null, with a failure recorded, if it does not come. To
  // check that something is absent use present(), which looks once and records nothing.
  QQuickItem* find(const char* name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (item = present(name)) != nullptr; }, 2000));
    return item;
  }
  void click(QQuickItem* item) {
    // Mapped through the scene, so the click lands on the item's centre wherever its parents place
    // or scale it.
    const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
  }
  // The value the route completed with, once it has.
  static std::optional<QVariant> resultOf(Route* route) {
    // Keeps three endings apart: a value the route closed with, an empty optional for a close
    // without one, and the text "not closed" when no outcome came. Without that text, a route
    // still open would pass for one that was dismissed.
    const auto future = route->result();
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isReady(); }, 2000));
    const auto* outcome = future.outcome();
    if (!outcome || !outcome->hasValue()) return QVariant(QStringLiteral("not closed"));
    return outcome->value();
  }
  static QColor scheme(const char* role) { return schemeColor(role, false).value(); }

  // Members are destroyed in reverse order, so the view goes before the key and the engine it
  // uses.
  QQmlEngine engine;
  NavigatorKey key;
  std::unique_ptr<QQuickView> view;
  Navigator* navigator = nullptr;
};

TEST_F(DialogScreens, ConfirmButtonsAreColouredByRole) {
  const QColor error = scheme("error");
  const QColor primary = scheme("primary");
  for (const DialogActionRole role : {DialogActionRole::Primary, DialogActionRole::Destructive}) {
    auto model = makeDialogModel<AppDialogModel>(AppDialogModel::Fields{.title = QStringLiteral("Logout")});
    Route* route = push(buildConfirmDialogWithRole(*model, "<b>sure?</b>", "Go", role));
    const QImage shot = settled();
    test::KeepOnFailure keep(shot, role == DialogActionRole::Destructive ? "dialog_destructive" : "dialog_confirm");
    // The two bounds lie far apart: a filled button gives more than 600 matching pixels, while
    // fewer than 50 in the error colour are tolerated on the primary dialog, so a few stray
    // matches do not decide the result.
    const test::ColorBox err = test::findColor(shot, error, 4);
    const test::ColorBox prim = test::findColor(shot, primary, 4);
    if (role == DialogActionRole::Destructive) {
      EXPECT_GT(err.count, 600) << "the confirm button is filled with the error colour";
    } else {
      EXPECT_LT(err.count, 50);
      EXPECT_GT(prim.count, 600);
    }
    QQuickItem* message = find("dialogMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->property("text").toString(), "<b>sure?</b>") << "shown as typed";
    EXPECT_EQ(message->width(), 300);
    click(find("dialogButton1"));
    EXPECT_EQ(resultOf(route), std::optional<QVariant>(true));
    // The result can be ready while the dialog is still drawn. The next round looks items up by
    // the same names, so it must not start until this dialog has left the tree.
    EXPECT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1 && !present("messageDialog"); }, 2000));
  }
}

TEST_F(DialogScreens, TheContentBoxFollowsTheViewWidth) {
  struct Row {
    int width;
    double box;
  };
  // The box is the view's width less 40, up to 300: 320 gives 280 and 339 gives 299, while 341
  // would give 301 and is held at 300. The last two stand on either side of that limit.
  for (const Row r : {Row{320, 280}, Row{341, 300}, Row{339, 299}}) {
    view->resize(r.width, 400);
    auto model = makeDialogModel<AppDialogModel>(AppDialogModel::Fields{.title = QStringLiteral("t")});
    Route* route = push(buildConfirmDialogWithRole(*model, "m", "Go", DialogActionRole::Primary));
    QQuickItem* content = find("dialogContent");
    ASSERT_TRUE(content);
    // Polled, because the new width reaches the content through a later layout pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->width() == r.box; }, 2000))
        << r.width << ": " << content->width();
    route->close();
    // Wait for the old content to go, or the next find("dialogContent") could return it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !present("dialogContent"); }, 2000));
  }
}

TEST_F(DialogScreens, OptionsShowTheSelectedRowAndCloseWithTheTappedOne) {
  // The 1 selects "Global", as rows count from 0. The route completes with the tapped row's index,
  // not its text, and tapping the row already selected still closes the dialog.
  auto model = makeDialogModel<OptionsDialogModel>(QStringLiteral("Mode"), QStringList{"Rule", "Global", "Direct"},
                                                   1, false);
  Route* route = push(optionsDialogContent(*model));
  const QImage shot = settled();
  test::KeepOnFailure keep(shot, "dialog_options");
  EXPECT_FALSE(find("dialogButtons")->isVisible()) << "no buttons outside TV";
  EXPECT_TRUE(find("option1")->property("checked").toBool());
  EXPECT_FALSE(find("option0")->property("checked").toBool());
  click(find("option1"));
  EXPECT_EQ(resultOf(route), std::optional<QVariant>(1)) << "the selected one again";
}

TEST_F(DialogScreens, TheFieldShowsItsErrorAndEnterSubmits) {
  // Gives the error text at the first character that is not a digit, and no value for a valid
  // text. An empty text passes, since the loop has nothing to check.
  auto digits = [](const QString& s) -> std::optional<QString> {
    for (QChar c : s)
      if (!c.isDigit()) return QStringLiteral("digits only");
    return std::nullopt;
  };
  // The starting text and the reset value are both "78", which is why a single button is expected
  // below. The text then goes from "78" to "78x", which is refused, back to "78", and on to "789",
  // which is submitted.
  auto model = makeDialogModel<TextInputDialogModel>(
      TextInputDialogModel::Fields{QStringLiteral("Port"), QStringLiteral("78"), QStringLiteral("s"),
                                   QStringLiteral("78"), digits});
  Route* route = push(textInputDialogContent(*model));
  settled();
  EXPECT_FALSE(present("dialogButton1")) << "only Submit: the value equals the reset value";
  QQuickItem* input = find("fieldInput");
  ASSERT_TRUE(input);
  EXPECT_TRUE(QTest::qWaitFor([&] { return input->hasActiveFocus(); }, 2000));
  test::pressKey(*view, Qt::Key_X);
  QQuickItem* error = find("fieldError");
  EXPECT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 2000));
  EXPECT_EQ(error->property("text").toString(), "digits only");
  QImage shot = settled();
  test::KeepOnFailure keep(shot, "dialog_text_input_error");
  EXPECT_GT(test::findColor(shot, scheme("error"), 8).count, 20);
  test::pressKey(*view, Qt::Key_Return);
  // A fixed wait, because the point is that nothing happens and there is no change to poll for.
  // Depth 2 is the page and the open dialog.
  QTest::qWait(100);
  EXPECT_EQ(navigator->depth(), 2) << "an invalid text stays open";
  test::pressKey(*view, Qt::Key_Backspace);
  test::pressKey(*view, Qt::Key_9);
  test::pressKey(*view, Qt::Key_Return);
  EXPECT_EQ(resultOf(route), std::optional<QVariant>(QStringLiteral("789")));
}

TEST_F(DialogScreens, EscapeAndTheBarrierCloseTheFieldWithNone) {
  for (const bool escape : {true, false}) {
    // The text "1" differs from the reset value "2", so here a second button is expected, unlike
    // in the test above.
    auto model = makeDialogModel<TextInputDialogModel>(TextInputDialogModel::Fields{
        QStringLiteral("Port"), QStringLiteral("1"), QString(), QStringLiteral("2"), TextValidator()});
    Route* route = push(textInputDialogContent(*model));
    settled();
    EXPECT_TRUE(present("dialogButton1")) << "Reset and Submit: the value differs from the reset value";
    if (escape) {
      test::pressKey(*view, Qt::Key_Escape);
    } else {
      // A point near the window's corner, outside the centred dialog, so the click falls on the
      // barrier.
      QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(5, 5));
    }
    // An empty optional means closed without a value; a route still open would give "not closed"
    // and fail here.
    EXPECT_EQ(resultOf(route), std::optional<QVariant>()) << (escape ? "escape" : "barrier");
    EXPECT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1 && !present("textInputDialog"); }, 2000));
  }
}

}  // namespace
}  // namespace qirvo::ui
