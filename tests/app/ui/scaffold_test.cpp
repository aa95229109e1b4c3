/*
 * Drives the page scaffold's search mode, the shell frame, the title bar toggle, the sheet and
 * route helpers, the edge swipe and the colour scheme without loading a window. A test calls the
 * object directly and then reads its state, the route it returned or the values its callback or
 * signal recorded. The expectations follow the calls with no event loop pass between them, so
 * these reactions have to be synchronous. The search tests depend on call order, because entering,
 * clearing and leaving differ in whether they report a text. The palette test changes state shared
 * by the whole application and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include "app/state/models/runtime_app_state.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/scaffold/common_scaffold_state.h"
#include "app/ui/scaffold/shell_frame.h"
#include "app/state/enums/enum_kit.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::ui {
namespace {

// The lambda holds the probe's own address, so a probe has to stay where it was built. The
// connection is made before the state becomes searchable, so a search emitted by that call would
// be recorded too.
struct SearchProbe {
  CommonScaffoldState state;
  std::vector<QString> searches;
  SearchProbe() {
    QObject::connect(&state, &CommonScaffoldState::search, [this](const QString& t) { searches.push_back(t); });
    state.setSearchable(true);
  }
};

TEST(CommonScaffold, APageWithoutSearchStateNeverSearches) {
  CommonScaffoldState state;
  EXPECT_FALSE(state.searchable()) << "no search button";
  state.enterSearch();
  EXPECT_FALSE(state.searching());
  EXPECT_FALSE(state.appBarState().searchState);
  EXPECT_TRUE(state.backMayPass());
}

// The text is empty from start to finish, yet leaving through exitSearch still reports "" once.
// Compare closePressed, which leaves an empty field without a report.
TEST(CommonScaffold, EnteringAndLeavingWithTheBackArrowSearchesTheEmptyTextOnce) {
  SearchProbe p;
  p.state.enterSearch();
  EXPECT_TRUE(p.state.searching());
  // The query is optional: an empty string means search mode with nothing typed, while no value
  // means the page is not searching.
  EXPECT_EQ(p.state.appBarState().searchState->query, std::string());
  p.state.exitSearch();
  EXPECT_FALSE(p.state.searching());
  EXPECT_EQ(p.searches, (std::vector<QString>{""}));
}

// The close button acts on the text it finds. The first press turns "hk" into "" and reports it;
// the second finds an empty field and leaves search mode, so the record stays at two entries.
TEST(CommonScaffold, CloseEmptiesAFieldWithTextThenLeavesWithoutSearching) {
  SearchProbe p;
  p.state.enterSearch();
  p.state.setSearchText("hk");
  EXPECT_EQ(p.searches, (std::vector<QString>{"hk"})) << "every change is reported";
  p.state.closePressed();
  EXPECT_TRUE(p.state.searching()) << "stays in search mode";
  EXPECT_EQ(p.state.searchText(), "");
  EXPECT_EQ(p.searches, (std::vector<QString>{"hk", ""}));
  p.state.closePressed();
  EXPECT_FALSE(p.state.searching());
  EXPECT_EQ(p.searches.size(), 2u) << "no further call";
}

// backMayPass is more than a query. While searching it ends search mode and answers false, so a
// second call answers true. A caller should ask once per back press and keep the answer.
TEST(CommonScaffold, BackWhileSearchingLeavesSearchAndStays) {
  SearchProbe p;
  p.state.enterSearch();
  EXPECT_FALSE(p.state.backMayPass()) << "taken here: the page stays";
  EXPECT_FALSE(p.state.searching());
  EXPECT_TRUE(p.state.backMayPass()) << "outside search mode it passes";
}

// Both states carry no query, so the callback is what tells them apart. Setting the first one
// again must not disturb search mode, since a page passes its state again on a rebuild.
TEST(CommonScaffold, ADifferentSearchStateOnRebuildIsTaken) {
  CommonScaffoldState state;
  std::vector<std::string> seen;
  const AppBarSearchState first{.onSearch = [&](const std::string& t) { seen.push_back("1:" + t); }, .query = std::nullopt};
  state.setPageSearchState(first);
  state.enterSearch();
  state.setPageSearchState(first);
  EXPECT_TRUE(state.searching()) << "an equal state keeps search mode";
  const AppBarSearchState second{.onSearch = [&](const std::string& t) { seen.push_back("2:" + t); }, .query = std::nullopt};
  state.setPageSearchState(second);
  EXPECT_FALSE(state.searching()) << "the new one has no query";
  // Clearing reports the empty text to whichever callback is current. The entry "2:" alone shows
  // that the replaced callback is dropped and that entering search mode reported nothing to it.
  state.clearSearch();
  EXPECT_EQ(seen, (std::vector<std::string>{"2:"}));
}

// Both conditions must hold, and 11 itself counts: version 11 gives 28 and version 10 gives 0.
// Version 14 outside the mobile view also gives 0.
TEST(TitleBarSpacer, TheInsetOnlyInTheMobileViewFromVersionEleven) {
  EXPECT_EQ(titleBarInset(true, 11), 28);
  EXPECT_EQ(titleBarInset(true, 14), 28);
  EXPECT_EQ(titleBarInset(true, 10), 0);
  EXPECT_EQ(titleBarInset(false, 14), 0);
}

// The mobile view includes a width of 600 and ends at 601. The version stays at 14 throughout, so
// the inset falls from 28 to 0 because of the width alone.
TEST(ShellFrame, FollowsTheViewAndTheLoadingFlag) {
  state::AppState seed;
  seed.viewSize = {600, 400};
  seed.version = 14;
  // The seed is captured by value and replaces the provider's own initial state, so the frame
  // already finds the 600 wide view when it attaches.
  state::ProviderContainer c(
      {state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); })});
  ShellFrame frame;
  frame.attach(c);
  EXPECT_TRUE(frame.mobile());
  EXPECT_EQ(frame.titleBarInset(), 28);
  EXPECT_FALSE(frame.loading());
  auto& runtime = *c.readNotifier(state::runtimeAppStateProvider);
  runtime.setLoading(true);
  runtime.setViewSize({601, 400});
  EXPECT_TRUE(frame.loading());
  EXPECT_FALSE(frame.mobile());
  EXPECT_EQ(frame.titleBarInset(), 0) << "only the mobile view has the window's own title bar";
}

// The state changes inside maximize and unmaximize, so a question asked right after the action
// gets the new answer.
class RecordingWindow final : public TitleBarWindow {
 public:
  bool isMaximized() const override {
    ++asked;
    return maximized;
  }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void startDrag() override { ++drags; }
  bool maximized = false;
  // The count is mutable because isMaximized is const in the interface and still has to record
  // that it was asked.
  mutable int asked = 0;
  int drags = 0;
};

// The result is the state after the action, read back from the window: false, maximize, true makes
// two questions. The second toggle starts from true and returns false.
TEST(AppTitleBar, DoubleClickTogglesMaximised) {
  RecordingWindow window;
  EXPECT_TRUE(toggleMaximize(window));
  EXPECT_EQ(window.asked, 2) << "asks, acts, asks again";
  EXPECT_FALSE(toggleMaximize(window));
}

// A width applies to a side sheet, with 360 as the default. A bottom sheet reports 0 even when 520
// was requested, whether the view or forceBottomSheet chose that form.
TEST(AdaptiveSheet, TheFormFollowsTheViewAndTheOptions) {
  Navigator nav;
  nav.pushPage(QUrl("qrc:/Home.qml"));
  const QUrl content("qrc:/Sheet.qml");
  const struct {
    SheetOptions options;
    bool mobile;
    RouteKind kind;
    double maxWidth;
  } cases[] = {
      {{}, false, RouteKind::SideSheet, 360},
      {{.maxWidth = 520}, false, RouteKind::SideSheet, 520},
      {{.forceBottomSheet = true}, false, RouteKind::BottomSheet, 0},
      {{.maxWidth = 520}, true, RouteKind::BottomSheet, 0},
  };
  for (const auto& c : cases) {
    Route* route = showAdaptiveSheet(&nav, content, {}, c.options, c.mobile);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->kind(), c.kind);
    EXPECT_EQ(route->maxWidth(), c.maxWidth);
    EXPECT_EQ(route->properties().value("sheetType"),
              c.kind == RouteKind::SideSheet ? "sideSheet" : "bottomSheet");
    // Going back to the home page lets the next case start from the same stack. The route pointer
    // must not be used after this.
    nav.popUntilFirst();
  }
  // Two separate reasons lead to a page: the mobile view by itself, and forcePage outside it.
  EXPECT_EQ(showSheetOrPage(&nav, content, {}, {}, true)->kind(), RouteKind::Page);
  EXPECT_EQ(showSheetOrPage(&nav, content, {}, {.forcePage = true}, false)->properties().value("sheetType"), "page");
  nav.popUntilFirst();
  Route* side = showSheetOrPage(&nav, content, {}, {.blurBarrier = false}, false);
  EXPECT_EQ(side->kind(), RouteKind::SideSheet);
  EXPECT_FALSE(side->blur());
  EXPECT_EQ(showAdaptiveSheet(nullptr, content, {}, {}, false), nullptr);
}

// The sheet type is passed twice, to the body and inside the content's own properties next to "x".
// The height limit needs both a bottom sheet and a given value, so 300 is dropped for the side
// sheet and the page.
TEST(AdaptiveSheet, TheBodyWrapsTheContentAndLimitsOnlyABottomSheet) {
  const QUrl content("qrc:/Sheet.qml");
  const struct {
    state::SheetType type;
    std::optional<double> maxHeight;
    QVariant bodyMaxHeight;
  } cases[] = {
      {state::SheetType::bottomSheet, 300, 300.0},
      {state::SheetType::bottomSheet, std::nullopt, QVariant()},
      {state::SheetType::sideSheet, 300, QVariant()},
      {state::SheetType::page, 300, QVariant()},
  };
  for (const auto& c : cases) {
    const DialogContent body = buildSheetBody(content, {{"x", 1}}, c.type, c.maxHeight);
    const QString type = QString::fromLatin1(enums::enumName(c.type));
    EXPECT_EQ(body.key, DialogKey::sheetBody);
    EXPECT_EQ(body.properties.value("content").toUrl(), content);
    EXPECT_EQ(body.properties.value("sheetType"), type);
    EXPECT_EQ(body.properties.value("contentProperties").toMap(), (QVariantMap{{"x", 1}, {"sheetType", type}}));
    // QVariantMap::value returns an invalid QVariant for an absent key, so the cases without a
    // limit also pass when the key is left out.
    EXPECT_EQ(body.properties.value("maxHeight"), c.bodyMaxHeight) << type.toStdString();
  }
}

// The ratio is set when the sheet comes from the bottom and does not control its own scrolling.
// Changing either condition removes it.
TEST(AdaptiveSheet, ScrollControlAndTheHeightRatioReachTheBody) {
  Navigator nav;
  nav.pushPage(QUrl("qrc:/Home.qml"));
  const QUrl content("qrc:/Sheet.qml");
  const struct {
    SheetOptions options;
    bool mobile;
    QVariant ratio;
  } cases[] = {
      {{.scrollControlled = false}, true, kSheetContentHeightRatio},
      {{.scrollControlled = true}, true, QVariant()},
      {{.scrollControlled = false}, false, QVariant()},  // a side sheet takes the full height
  };
  for (const auto& c : cases) {
    Route* route = showAdaptiveSheet(&nav, content, {}, c.options, c.mobile);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->properties().value("scrollControlled"), c.options.scrollControlled);
    EXPECT_EQ(route->properties().value("heightRatio"), c.ratio);
    nav.popUntilFirst();
  }
}

// Both views get a route of kind Page, so the durations are what tells the overlay page from the
// full one. The depth of 3 is the home page plus the two pushed routes.
TEST(AdaptiveRoute, AFullPageInTheMobileViewAnOverlayPageElsewhere) {
  Navigator nav;
  nav.pushPage(QUrl("qrc:/Home.qml"));
  Route* mobile = pushAdaptiveRoute(&nav, QUrl("qrc:/P.qml"), {{"a", 1}}, true);
  ASSERT_NE(mobile, nullptr);
  EXPECT_EQ(mobile->kind(), RouteKind::Page);
  EXPECT_EQ(mobile->enterDuration(), RouteOptions{}.enterDuration);
  EXPECT_EQ(mobile->properties().value("a"), 1);
  Route* overlay = pushAdaptiveRoute(&nav, QUrl("qrc:/P.qml"), {}, false);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->kind(), RouteKind::Page);
  EXPECT_EQ(overlay->enterDuration(), kOverlayPageEnterMs);
  EXPECT_EQ(overlay->exitDuration(), kOverlayPageExitMs);
  EXPECT_EQ(nav.depth(), 3);
  EXPECT_EQ(pushAdaptiveRoute(nullptr, QUrl("qrc:/P.qml"), {}, true), nullptr);
}

// Both limits are strict: the start must be below 40 and the velocity above 300. So 39.9 at 1000
// closes, 40 at 1000 does not, and neither does 30 at exactly 300. A fast swipe the other way has
// a negative velocity and fails the same comparison.
TEST(SheetDragClose, OnlyAFastSwipeFromTheEdgeCloses) {
  const struct {
    double startX;
    double velocity;
    bool closes;
  } cases[] = {{30, 301, true}, {39.9, 1000, true}, {40, 1000, false}, {60, 1000, false},
               {30, 300, false}, {30, -900, false}};
  for (const auto& c : cases) {
    SheetDragClose drag;
    QSignalSpy closed(&drag, &SheetDragClose::closeRequested);
    drag.dragStarted(c.startX);
    EXPECT_EQ(drag.dragEnded(c.velocity), c.closes) << c.startX << " " << c.velocity;
    EXPECT_EQ(closed.count(), c.closes ? 1 : 0);
  }
  // The first drag starts at 10, inside the edge, but ends too slowly. If that start survived, the
  // second drag from 80 would close at 1000.
  SheetDragClose drag;
  drag.dragStarted(10);
  drag.dragEnded(0);
  drag.dragStarted(80);
  EXPECT_FALSE(drag.dragEnded(1000)) << "the record is cleared at every drag end";
}

// The scheme judges darkness from the application palette until setDark is called, and then
// ignores the palette.
TEST(ColorScheme, FollowsThePaletteUntilSetByHand) {
  const QPalette before = QGuiApplication::palette();
  QPalette dark = before;
  dark.setColor(QPalette::Window, QColor("#202124"));
  QPalette light = before;
  light.setColor(QPalette::Window, QColor("#f5f5f5"));
  QGuiApplication::setPalette(light);
  ColorScheme scheme;
  EXPECT_FALSE(scheme.dark());
  QGuiApplication::setPalette(dark);
  EXPECT_TRUE(scheme.dark());
  EXPECT_EQ(scheme.color("surface"), QColor("#0F1419"));
  scheme.setDark(false);
  // The palette is already dark here, so it goes to light first; setting dark again would not be a
  // real change to resist.
  QGuiApplication::setPalette(light);
  QGuiApplication::setPalette(dark);
  EXPECT_FALSE(scheme.dark()) << "a choice made by hand stays";
  // The palette belongs to the application, so later tests would inherit the dark one. EXPECT
  // failures do not return early, so this line is still reached after one.
  QGuiApplication::setPalette(before);
}

}  // namespace
}  // namespace qirvo::ui
