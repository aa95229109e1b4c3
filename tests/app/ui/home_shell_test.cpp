/*
 * Checks how the shell's layout and navigation follow the window width, the current page and the
 * settings. A seeded AppState goes into a ProviderContainer, derived providers turn it into view
 * mode, destinations and indexes, and HomeShellModel, once attached, presents these to the view.
 * Changes enter through the notifiers or the model's own calls and are read back from the model or
 * the container. Some effects are put off to the end of the frame, so tests look before and after
 * FakeFrameScheduler::endFrame.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <cmath>

#include "app/state/stores/settings_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/shell/app_shutdown.h"
#include "app/ui/shell/home_back.h"
#include "app/ui/shell/home_shell_model.h"
#include "app/ui/shell/navigation_controller.h"
#include "app/ui/shell/view_size_updater.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/memory_config_store.h"

namespace qirvo::ui {
namespace {

using state::AppState;
using state::PageLabel;
using state::ProviderContainer;
using state::ViewMode;

// Counts close requests instead of acting on them, so a test can go back past the last page and
// carry on.
class CountingShutdown final : public AppShutdown {
 public:
  void handleCloseRequest() override { ++requests; }
  int requests = 0;
};

// Only width and page vary; the other fields keep their defaults, and tests below rely on
// sideWidth starting at 0.
AppState seedAt(double width, PageLabel page = PageLabel::dashboard) {
  AppState s;
  s.viewSize = {width, 600};
  s.pageLabel = page;
  return s;
}

class ShellFixture {
 public:
  // The seed is captured by value because the provider may build its state after the constructor's
  // parameter is gone.
  explicit ShellFixture(AppState seed)
      : container({state::runtimeAppStateProvider.overrideWith(
                       [seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
                   state::configStoreProvider.overrideWith(test::memoryConfigStore()),
                   appShutdownProvider.overrideWithValue(shutdown)}) {}

  state::RuntimeAppState& runtime() { return *container.readNotifier(state::runtimeAppStateProvider); }
  // Changes a copy of the current settings and writes it back whole. Connections default to off,
  // so showLogs(false) hides both pages.
  void showLogs(bool logs, bool connections = false) {
    state::AppSettingProps a = container.read(state::appSettingProvider);
    a.showLogs = logs;
    a.showConnections = connections;
    container.readNotifier(state::configStoreProvider)->setAppSetting(a);
  }
  // Only the destinations shown now, in their order; allNavigationItems holds the hidden ones as
  // well.
  std::vector<PageLabel> labels() { 
    std::vector<PageLabel> out;
    for (const auto& item : container.read(navigationControllerProvider).navigationItems) out.push_back(item.label);
    return out;
  }

  // Must stay declared before container: members are initialised in declaration order, and the
  // container's override list copies this pointer.
  std::shared_ptr<CountingShutdown> shutdown = std::make_shared<CountingShutdown>();
  ProviderContainer container;
  test::FakeFrameScheduler frames;
};

TEST(ViewMode, WidthsAtTheEdges) {
  // Both limits belong to the narrower mode: 600 is still mobile and 840 still laptop. Comparisons
  // with NaN are false, so such a width matches neither limit and ends at desktop.
  const struct {
    double width;
    ViewMode mode;
  } cases[] = {{600, ViewMode::mobile},   {600.5, ViewMode::laptop}, {840, ViewMode::laptop},
               {840.5, ViewMode::desktop}, {NAN, ViewMode::desktop},  {0, ViewMode::mobile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(state::viewModeForWidth(c.width), c.mode);
    // The same width again through the providers, which must agree with the plain function; no
    // width on its own makes the device a TV.
    ShellFixture f(seedAt(c.width));
    EXPECT_EQ(f.container.read(state::viewModeProvider), c.mode);
    EXPECT_EQ(f.container.read(state::isMobileViewProvider), c.mode == ViewMode::mobile);
    EXPECT_EQ(f.container.read(navigationControllerProvider).viewMode, c.mode);
    EXPECT_FALSE(f.container.read(state::isTVProvider));
  }
}

// Content width is view width minus side width without a floor: 700 - 80 = 620, then 700 - 900 =
// -200. Code that reads it has to cope with a negative value.
TEST(ViewMode, ContentWidthIsWhatTheSideLeavesAndMayBeNegative) {
  ShellFixture f(seedAt(700));
  f.runtime().setSideWidth(80);
  EXPECT_EQ(f.container.read(state::contentWidthProvider), 620);
  f.runtime().setSideWidth(900);
  EXPECT_EQ(f.container.read(state::contentWidthProvider), -200);
  EXPECT_EQ(f.container.read(state::layoutChangeProvider), 700);
}

TEST(NavigationController, DestinationsFollowTheSettings) {
  // Logs and connections are hidden by default, which leaves three of the five destinations.
  ShellFixture f(seedAt(900, PageLabel::me));
  EXPECT_EQ(f.labels(), (std::vector<PageLabel>{PageLabel::dashboard, PageLabel::proxies, PageLabel::me}));
  EXPECT_EQ(f.container.read(navigationControllerProvider).currentIndex, 2) << "me at 2 without logs or connections";
  EXPECT_EQ(f.container.read(navigationControllerProvider).allNavigationItems.size(), 5u);
  // Showing both pages puts them ahead of me, so the index of me goes from 2 to 4 although the
  // page hasn't changed.
  f.showLogs(true, true);
  EXPECT_EQ(f.labels().size(), 5u);
  EXPECT_EQ(f.container.read(navigationControllerProvider).currentIndex, 4);
  EXPECT_EQ(f.container.read(navigationControllerProvider).pageViewIndex, 4);
}

TEST(NavigationController, AHiddenPageIsAtIndexZeroAndToPageChangesTheLabel) {
  ShellFixture f(seedAt(900, PageLabel::logs));
  // Index 0 is also the fallback for a label that isn't among the shown items, so it doesn't prove
  // that the dashboard is current; pageLabel does.
  EXPECT_EQ(f.container.read(navigationControllerProvider).currentIndex, 0);
  EXPECT_EQ(f.container.read(navigationControllerProvider).pageLabel, PageLabel::logs);
  f.container.readNotifier(navigationControllerProvider)->toPage(PageLabel::proxies);
  EXPECT_EQ(f.container.read(state::runtimeAppStateProvider).pageLabel, PageLabel::proxies);
  EXPECT_EQ(f.container.read(navigationControllerProvider).currentIndex, 1);
}

class HomeShellTest : public ::testing::Test {
 protected:
  // Can be called again within a test. The tester watches the model's list and the model is
  // attached to the fixture's container and scheduler, so they go in that order before the fixture
  // is replaced. The tester is in place before attach, so it also checks the row changes that
  // attaching causes, and a breach of the item model contract aborts the run.
  void start(double width, PageLabel page = PageLabel::dashboard) {
    tester.reset();
    model.reset();
    f = std::make_unique<ShellFixture>(seedAt(width, page));
    model = std::make_unique<HomeShellModel>();
    tester = std::make_unique<QAbstractItemModelTester>(model->destinations(),
                                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->attach(f->container, f->frames);
  }
  // Declared so that destruction runs tester, model, fixture, the same order as in start.
  std::unique_ptr<ShellFixture> f;
  std::unique_ptr<HomeShellModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(HomeShellTest, APageChangeFromElsewhereAnimatesOnlyOnMobile) {
  for (const double width : {600.0, 700.0, 900.0}) {
    SCOPED_TRACE(width);
    start(width, PageLabel::proxies);
    EXPECT_EQ(model->pageIndex(), 1) << "opens at the current page";
    f->runtime().toPage(PageLabel::dashboard);  // logout, say
    EXPECT_EQ(model->pageIndex(), 0);
    EXPECT_EQ(model->currentIndex(), 0);
    EXPECT_EQ(model->animated(), width <= 600);
  }
}

// pageIndex and currentIndex can differ: a label without a destination sends the marked item to
// the fallback 0, while the page view keeps its last page.
TEST_F(HomeShellTest, AHiddenLabelMovesNothing) {
  start(900, PageLabel::proxies);
  f->runtime().toPage(PageLabel::logs);
  EXPECT_EQ(model->pageIndex(), 1) << "the page view stays";
  EXPECT_EQ(model->currentIndex(), 0) << "the rail marks the first";
}

TEST_F(HomeShellTest, HidingTheCurrentPageJumpsToTheDashboardAfterTheFrame) {
  start(900);
  // With logs shown the order is dashboard, proxies, logs, me, which puts logs at index 2 of 4
  // rows.
  f->showLogs(true);
  f->runtime().toPage(PageLabel::logs);
  ASSERT_EQ(model->pageIndex(), 2);
  ASSERT_EQ(model->destinations()->rowCount(), 4);
  f->showLogs(false);
  // The row goes at once but the page index waits for the end of the frame. Until then pageIndex 2
  // refers to me, which has moved up into that place.
  EXPECT_EQ(model->destinations()->rowCount(), 3);
  EXPECT_EQ(model->pageIndex(), 2) << "not before the frame";
  f->frames.endFrame();
  EXPECT_EQ(model->pageIndex(), 0);
  EXPECT_FALSE(model->animated());
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).pageLabel, PageLabel::logs) << "the label is kept";
}

TEST_F(HomeShellTest, AStepPendingWhenTheModelGoesDoesNothing) {
  start(900);
  f->showLogs(true);
  model->pageAreaLaidOut(820);
  // One step comes from the changed destinations, one from the laid-out page area. The second
  // would have stored 900 - 820 = 80, so a side width still at 0 shows that it did nothing.
  ASSERT_EQ(f->frames.pendingCount(), 2u);
  model.reset();
  tester.reset();
  f->frames.endFrame();  // must not touch the gone model
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).sideWidth, 0);
}

TEST_F(HomeShellTest, WideningFromMobileToTheRailReopensAtTheCurrentPage) {
  start(600, PageLabel::me);
  EXPECT_TRUE(model->mobile());
  // Crossing 600 swaps the layout, and the page must be right from the start: me at index 2, with
  // no slide towards it.
  f->runtime().setViewSize({700, 600});
  EXPECT_FALSE(model->mobile());
  EXPECT_EQ(model->pageIndex(), model->currentIndex());
  EXPECT_FALSE(model->animated());
}

TEST_F(HomeShellTest, OnlyTheBarsMeClearsTheBadge) {
  start(600, PageLabel::dashboard);
  f->container.readNotifier(state::showUpdateBadgeProvider)->set();
  EXPECT_TRUE(model->showBadge());
  // Without logs and connections, index 2 is me. Rail and bar both change the page, but only the
  // bar's me clears the badge, even when the rail has already opened that page.
  model->selectFromRail(2);
  EXPECT_TRUE(model->showBadge()) << "the rail leaves it";
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).pageLabel, PageLabel::me);
  model->selectFromBar(1);
  EXPECT_TRUE(model->showBadge()) << "another destination leaves it";
  model->selectFromBar(2);
  EXPECT_FALSE(model->showBadge());
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).pageLabel, PageLabel::me);
  // Three destinations make 0 to 2 the valid range; the page must stay at me.
  model->selectFromBar(3);  // out of range: nothing
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).pageLabel, PageLabel::me);
}

TEST_F(HomeShellTest, TheSideWidthIsStoredAfterTheFrame) {
  start(857);
  // The side width is what the page area leaves of the view: 857 - 777 = 80. It is written only
  // after the frame.
  model->pageAreaLaidOut(777);
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).sideWidth, 0);
  f->frames.endFrame();
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).sideWidth, 80);
}

// A page that can be popped wins whatever the device or page. Otherwise a TV goes to the dashboard
// first and asks to close only from there, while other devices ask at once.
TEST(HomeBack, Decisions) {
  const struct {
    bool canPop;
    bool tv;
    PageLabel page;
    HomeBackAction action;
  } cases[] = {
      {true, false, PageLabel::proxies, HomeBackAction::popPage},
      {true, true, PageLabel::proxies, HomeBackAction::popPage},
      {false, false, PageLabel::dashboard, HomeBackAction::closeRequest},
      {false, false, PageLabel::proxies, HomeBackAction::closeRequest},
      {false, true, PageLabel::dashboard, HomeBackAction::closeRequest},
      {false, true, PageLabel::proxies, HomeBackAction::toDashboard},
  };
  for (const auto& c : cases) EXPECT_EQ(decideHomeBack(c.canPop, c.tv, c.page), c.action);
}

TEST_F(HomeShellTest, BackPopsThePagesNavigatorElseAsksToClose) {
  start(600, PageLabel::proxies);
  Navigator page;
  page.pushPage(QUrl("qrc:/Page.qml"));
  page.pushPage(QUrl("qrc:/Detail.qml"));
  // The navigator is registered under the page's label, and back() consults the one of the current
  // page.
  model->setPageNavigator("proxies", &page);
  model->back();
  EXPECT_EQ(page.depth(), 1);
  EXPECT_EQ(f->shutdown->requests, 0);
  // The first page stays on the navigator at depth 1. This isn't a TV, so back asks to close
  // straight from proxies, without a stop at the dashboard.
  model->back();
  EXPECT_EQ(f->shutdown->requests, 1) << "nothing left to pop";
  EXPECT_EQ(f->container.read(state::runtimeAppStateProvider).pageLabel, PageLabel::proxies);
}

TEST(ViewSizeUpdater, TheSizeReachesTheStateAfterTheFrame) {
  ShellFixture f(seedAt(0));
  // The empty deleter keeps the shared pointer from deleting a scheduler that is a member of the
  // fixture. Binding comes before the first update so that its step lands in this scheduler.
  f.container.read(uiFrameSchedulerProvider)->bind(std::shared_ptr<shell::FrameScheduler>(&f.frames, [](auto*) {}));
  auto updater = f.container.read(viewSizeUpdaterProvider);
  updater->update({600, 457.14});
  EXPECT_EQ(f.container.read(state::viewWidthProvider), 0);
  f.frames.endFrame();
  EXPECT_EQ(f.container.read(state::viewWidthProvider), 600);
  EXPECT_TRUE(f.container.read(state::isMobileViewProvider));
  // Taken after the first size has been stored, so the comparison below covers only the repeated
  // one.
  const auto published = f.runtime().publishedCount();
  updater->update({600, 457.14});
  f.frames.endFrame();
  EXPECT_EQ(f.runtime().publishedCount(), published) << "an equal size changes nothing";
}

}  // namespace
}  // namespace qirvo::ui
