#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/ui/navigation/app_route_observer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "tests/support/async_probe.h"

namespace qirvo::ui {
namespace {

QCoro::Task<Route::Result> awaitRoute(async::Future<Route::Result> f) { co_return co_await f; }

Route* page() { return new Route(RouteOptions{}, QUrl("qrc:/Page.qml")); }
Route* dialog(DialogRoute r = {}) { return new Route(appDialogOptions(r), QUrl("qrc:/Dialog.qml")); }

class NavigatorTest : public testing::Test {
 protected:
  NavigatorTest() {
    navigator->push(page());
  }
  test::AsyncProbe<Route::Result> push(Route* r) { return test::startProbe(awaitRoute(navigator->push(r))); }
  static void settle() { QCoreApplication::processEvents(); }

  std::unique_ptr<Navigator> navigator = std::make_unique<Navigator>();
  QAbstractItemModelTester tester{navigator.get(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(NavigatorTest, APoppedRouteCompletesOnceWithItsValue) {
  Route* d = dialog();
  auto shown = push(d);
  EXPECT_EQ(navigator->depth(), 2);
  EXPECT_EQ(navigator->top(), d);
  EXPECT_FALSE(d->key().isEmpty()) << "the navigator gives every route a key";
  d->close(42);
  d->close(43);  // already gone: no second completion
  settle();
  ASSERT_TRUE(shown.done());
  EXPECT_EQ(shown.value(), QVariant(42));
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_EQ(navigator->rowCount(), 2) << "a leaving route is drawn until its exit ends";
  navigator->exitFinished(d);
  EXPECT_EQ(navigator->rowCount(), 1);
}

TEST_F(NavigatorTest, EveryOtherWayOffTheStackCompletesWithNone) {
  struct Row {
    const char* how;
    std::function<void(Navigator&, Route*)> end;
  };
  const std::vector<Row> rows = {
      {"barrier tap", [](Navigator&, Route* r) { r->barrierTapped(); }},
      {"back", [](Navigator& n, Route*) { EXPECT_TRUE(n.maybePop()); }},
      {"pop without a value", [](Navigator& n, Route*) { EXPECT_TRUE(n.pop()); }},
      {"removed", [](Navigator& n, Route* r) { n.remove(r); }},
      {"replaced", [](Navigator& n, Route* r) { n.replace(r, page()); }},
      {"pop until first", [](Navigator& n, Route*) { n.popUntilFirst(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    Route* d = dialog();
    auto shown = push(d);
    row.end(*navigator, d);
    settle();
    ASSERT_TRUE(shown.done());
    EXPECT_EQ(shown.value(), std::nullopt);
    navigator->popUntilFirst();
  }
}

TEST_F(NavigatorTest, ADestroyedNavigatorCompletesItsRoutesWithNone) {
  auto first = push(dialog());
  auto second = push(page());
  navigator.reset();
  settle();
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(first.value(), std::nullopt);
  EXPECT_EQ(second.value(), std::nullopt);
}

TEST_F(NavigatorTest, RoutesThatRefuseToBeClosed) {
  EXPECT_FALSE(navigator->pop()) << "the first page stays";
  EXPECT_FALSE(navigator->maybePop());

  Route* forced = dialog({.barrierDismissible = false, .canPop = false});
  auto shown = push(forced);
  forced->barrierTapped();
  EXPECT_FALSE(navigator->maybePop()) << "back and Escape leave it open";
  settle();
  EXPECT_FALSE(shown.done());
  EXPECT_EQ(navigator->top(), forced);
  forced->close(true);  // its own buttons still close it
  settle();
  ASSERT_TRUE(shown.done());
  EXPECT_EQ(shown.value(), QVariant(true));
}

TEST_F(NavigatorTest, DialogRoutesAreDrawnTheAppsWay) {
  Route* d = dialog();
  navigator->push(d);
  EXPECT_EQ(d->kind(), RouteKind::Dialog);
  EXPECT_EQ(d->barrierColor(), QColor(0, 0, 0, 97));
  EXPECT_EQ(d->barrierLabel(), "Dismiss");
  EXPECT_TRUE(d->blur());
  EXPECT_EQ(d->enterDuration(), 150);
  EXPECT_EQ(d->exitDuration(), 75);
  EXPECT_EQ(navigator->blurRow(), 1);
  d->close();
  EXPECT_EQ(navigator->blurRow(), -1) << "a leaving dialog no longer blurs";
}

class RecordingObserver : public NavigatorObserver {
 public:
  std::vector<std::string> events;
  static std::string name(const Route* r) { return r ? r->property("label").toString().toStdString() : "-"; }
  void didPush(Route* r, Route* p) override { events.push_back("push " + name(r) + " over " + name(p)); }
  void didPop(Route* r, Route* p) override { events.push_back("pop " + name(r) + " to " + name(p)); }
  void didRemove(Route* r, Route* p) override { events.push_back("remove " + name(r) + " above " + name(p)); }
  void didReplace(Route* n, Route* o) override { events.push_back("replace " + name(o) + " by " + name(n)); }
};

Route* labelled(Route* r, const char* label) {
  r->setProperty("label", label);
  return r;
}

TEST_F(NavigatorTest, ObserversHearEveryChange) {
  navigator->top()->setProperty("label", "home");
  auto observer = std::make_shared<RecordingObserver>();
  navigator->addObserver(observer);
  Route* a = labelled(page(), "a");
  Route* b = labelled(dialog(), "b");
  navigator->push(a);
  navigator->push(b);
  navigator->remove(a);
  navigator->replace(b, labelled(page(), "c"));
  navigator->pop();
  EXPECT_EQ(observer->events, (std::vector<std::string>{"push a over home", "push b over a", "remove a above home",
                                                       "replace b by c", "pop c to home"}));
}

class AppRouteObserverTest : public NavigatorTest {
 protected:
  AppRouteObserverTest() {
    navigator->addObserver(
        std::make_shared<AppRouteObserver>(&AppRouteObserver::isWebLoginRoute, [this](bool v) { reports.push_back(v); }));
  }
  static Route* login() { return new WebLoginRoute(QUrl("qrc:/Login.qml")); }
  std::vector<bool> reports;
};

TEST_F(AppRouteObserverTest, ReportsWhetherALoginRouteIsOpen) {
  Route* l = login();
  navigator->push(l);
  Route* d = dialog();
  navigator->push(d);
  navigator->popRoute(d, std::nullopt);
  EXPECT_EQ(reports, (std::vector<bool>{true, true, true})) << "login, dialog, pop dialog";
  navigator->pop();
  EXPECT_EQ(reports.back(), false) << "pop login";

  Route* again = login();
  navigator->push(again);
  navigator->replace(again, page());
  EXPECT_EQ(reports.back(), false) << "replace login";

  navigator->popUntilFirst();
  Route* first = login();
  navigator->push(first);
  navigator->push(login());
  navigator->remove(first);
  EXPECT_EQ(reports.back(), true) << "two logins, one gone";
}

}  // namespace
}  // namespace qirvo::ui
