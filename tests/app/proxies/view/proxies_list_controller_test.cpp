// The grouped list's state as the page drives it: unfold animations, one
// rebuild per frame, the pinned header held through a collapse, the scroll
// kept steady or glided, reveals (also from the dashboard) and disposal.
// Frames, the animation clock and the deadline clock are fakes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QSignalSpy>

#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/view/proxies_list_controller.h"
#include "app/proxies/view/proxy_card_layout.h"
#include "app/state/async/fake_time.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/format/measure.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/fake_frame_ticker.h"
#include "tests/support/lifecycle_probe.h"

namespace qirvo::proxies {
namespace {

using namespace std::chrono_literals;

// Source for the list state the controller watches: the fixture overrides the real provider to
// watch this one, so a call here reaches the controller as an ordinary state change, before or
// after mount().
class ListStateNotifier : public state::Notifier<ProxiesListState> {
 public:
  ProxiesListState build() override { return {}; }
  void set(ProxiesListState s) { setState(std::move(s)); }
  // Copies the current state and swaps only the unfold set. Groups and columns stay as show() left
  // them, so the controller sees a fold change and not a new list.
  void unfold(records::Set<std::string> set) {
    ProxiesListState s = state();
    s.currentUnfoldSet = std::move(set);
    setState(std::move(s));
  }
};
// Kept alive because show() usually runs before mount(), when nothing watches this provider yet;
// the state has to survive until the controller reads it.
const state::NotifierProvider<ListStateNotifier> listNotifier{"testListNotifier", state::Lifetime::keepAlive};

class SelectedNotifier : public state::Notifier<records::Map<std::string, std::string>> {
 public:
  records::Map<std::string, std::string> build() override { return {}; }
  void set(records::Map<std::string, std::string> m) { setState(std::move(m)); }
};
const state::NotifierProvider<SelectedNotifier> selectedNotifier{"testSelected", state::Lifetime::keepAlive};

// Stores the unfold set straight into the list state, as the store's
// publication would.
class FakeSelection final : public ProxySelectionService {
 public:
  // Takes the pointer by reference because the container does not exist yet: the container's
  // overrides need this service first. The fixture fills the pointer in afterwards, and a copy
  // taken here would stay null.
  explicit FakeSelection(state::ProviderContainer*& c) : container_(c) {}
  records::Map<std::string, std::string> selectedMap() const override { return {}; }
  std::optional<std::string> currentGroupName() const override { return std::nullopt; }
  QCoro::Task<void> setSelected(std::string, std::string) override { co_return; }
  QCoro::Task<void> setCurrentGroupName(std::optional<std::string>) override { co_return; }
  // Runs to its end without suspending, and a QCoro task starts at once, so a test can read
  // `stored` and the new list state right after the toggle that caused them.
  QCoro::Task<void> setUnfoldSet(records::Set<std::string> groups) override {
    // Stores a copy before the next line moves the set away.
    stored.push_back(groups);
    if (publish) container_->readNotifier(listNotifier)->unfold(std::move(groups));
    co_return;
  }
  void recordDelay(const Delay&) override {}
  QCoro::Task<void> clearAll() override { co_return; }
  std::vector<records::Set<std::string>> stored;
  bool publish = true;

 private:
  state::ProviderContainer*& container_;
};

// Names count from zero, so with the prefix "A-" the member "A-13" is at index 13. The reveal test
// relies on that to work out its row.
std::vector<Proxy> members(const std::string& prefix, int n) {
  std::vector<Proxy> out;
  for (int i = 0; i < n; ++i) out.push_back(test::proxy(prefix + std::to_string(i)));
  return out;
}

class ListController : public ::testing::Test {
 protected:
  // The order matters: the service first, then the container that is overridden with it, then the
  // pointer the service reads the container through, and last the text measure, which needs the
  // container's notifier.
  ListController() {
    selection = std::make_shared<FakeSelection>(containerRef);
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::proxiesListStateProvider.overrideWith([](state::Ref& ref) { return ref.watch(listNotifier); }),
        proxySelectionServiceProvider.overrideWithValue(std::shared_ptr<ProxySelectionService>(selection)),
        state::getSelectedProxyNameProvider.overrideWith(
            [](state::Ref& ref, const std::string& group) -> std::optional<std::string> {
              // Watching, not just reading, makes each group's selected name follow later changes
              // to the map. A group without an entry gives no name at all.
              const auto m = ref.watch(selectedNotifier);
              const std::string* s = m.find(group);
              return s ? std::optional<std::string>(*s) : std::nullopt;
            })});
    containerRef = container.get();
    measure = std::make_shared<ui::Measure>(ui::TextTheme::fromBase(QFont()), 1.0,
                                            std::make_shared<ui::MeasureCache>());
    // The controller and the tests share one measure, so row heights and chip widths computed in a
    // test match the controller's on whatever font the machine has.
    container->readNotifier(ui::measureProvider)->set(measure);
  }
  ~ListController() override {
    // The controller goes before its container is disposed. Leaving it to member destruction would
    // be too late, because the container is disposed in this body. It also ends the connected
    // lambdas, which write to `jumps` and `animations`, before those two members are destroyed.
    list.reset();
    container->dispose();
  }
  // Groups of 40 members each, two columns; the named ones unfolded.
  void show(std::vector<std::string> names, records::Set<std::string> unfolded, int perGroup = 40) {
    // Builds a whole new state each time, so nothing carries over from an earlier call. After
    // mount() this is how a test changes the groups under a live controller.
    ProxiesListState s;
    std::vector<Group> groups;
    for (const std::string& n : names)
      groups.push_back(test::group(n, GroupType::Selector, std::nullopt, std::nullopt, members(n + "-", perGroup)));
    s.groups = List<Group>(std::move(groups));
    s.columns = 2;
    s.currentUnfoldSet = std::move(unfolded);
    container->readNotifier(listNotifier)->set(std::move(s));
  }
  // Call after show(), so that the controller starts with groups in place. The width and height
  // are set by hand since no view is attached to report them.
  void mount() {
    list = std::make_unique<ProxiesListController>(*container,
                                                   ProxiesListController::Deps{&ticker, &frames, &time});
    list->setAvailableWidth(432);  // content 400: two cells of 196
    list->setViewportHeight(600);
    // Jumps are only recorded and the offset is left alone, unlike an animation, which the next
    // handler carries out.
    QObject::connect(list.get(), &ProxiesListController::jumpRequested, [this](double y) { jumps.push_back(y); });
    // Treats a requested animation as finished at once by moving the offset to its target. That
    // lets a test check which header is pinned after a reveal without running the scroll itself.
    QObject::connect(list.get(), &ProxiesListController::animateRequested, [this](double y, int ms) {
      animations.emplace_back(y, ms);
      list->setScrollOffset(y);
    });
  }
  // One frame: the ticker moves, the queued rebuild runs, the frame ends.
  void frame(std::chrono::milliseconds step = 16ms) {
    // A tick only queues a rebuild, so posted events are delivered before the frame ends. Ending
    // the frame runs the post-frame steps, which can queue another rebuild for a tick that was
    // skipped; the second delivery runs that one too.
    ticker.advance(step);
    QCoreApplication::sendPostedEvents();
    frames.endFrame();
    QCoreApplication::sendPostedEvents();
  }
  // Reads the layout as it is now, so the value moves while a group above is animating. An unknown
  // group makes at() throw, which fails the test.
  double header(const std::string& g) const { return list->layout()->headerOffsetByGroup.at(g); }
  double block(const std::string& g) const { return list->layout()->blockOffsetByGroup.at(g); }

  ui::FakeFrameTicker ticker;
  qirvo::test::FakeFrameScheduler frames;
  async::FakeTime time;
  state::ProviderContainer* containerRef = nullptr;
  std::shared_ptr<FakeSelection> selection;
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<ui::Measure> measure;
  std::unique_ptr<ProxiesListController> list;
  std::vector<double> jumps;
  std::vector<std::pair<double, int>> animations;
};

TEST_F(ListController, StartsWithItsDocumentedState) {
  show({"A", "B"}, {"A"});
  mount();
  EXPECT_EQ(list->collapseAnchor().groupName, std::nullopt);
  EXPECT_EQ(list->collapseAnchor().pixels, 0);
  EXPECT_EQ(list->collapseAnchor().headerOffset, 0);
  EXPECT_EQ(list->collapseAnchor().blockOffset, 0);
  EXPECT_EQ(list->collapseAnchor().startFactor, 1);
  EXPECT_FALSE(list->tickScheduled());
  EXPECT_EQ(list->pinnedCollapseGroup(), std::nullopt);
  EXPECT_EQ(list->scrollOffset(), 0);
  EXPECT_EQ(list->shows(), ProxiesListController::Grouped);
  EXPECT_EQ(list->unfoldFactor("A"), 1.0) << "a stored unfold opens without animation";
  EXPECT_EQ(list->unfoldFactor("B"), 0.0);
}

TEST_F(ListController, ExpandingGrowsTheBlockOver200msAndKeepsTheOffset) {
  show({"A", "B", "C"}, {"A"});
  mount();
  // An offset above B's cards: growing B must move only what lies below it, so the offset has to
  // be the same at the end.
  list->setScrollOffset(120);
  const double before = list->layout()->totalExtent;
  list->toggleGroupUnfold("B");
  ASSERT_EQ(selection->stored.size(), 1u);
  EXPECT_TRUE(selection->stored[0].contains("B"));
  // Half of the 200 ms. The factor is only checked to lie between 0 and 1, so the test does not
  // depend on the shape of the curve.
  frame(100ms);
  const double half = *list->unfoldFactor("B");
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 1);
  EXPECT_GT(header("C"), header("B") + 80) << "the groups below move down";
  frame(100ms);
  EXPECT_EQ(*list->unfoldFactor("B"), 1);
  EXPECT_GT(list->layout()->totalExtent, before);
  EXPECT_EQ(list->scrollOffset(), 120);
  EXPECT_TRUE(jumps.empty());
}

TEST_F(ListController, ManyAnimatingGroupsRebuildOncePerFrame) {
  show({"A", "B", "C", "D"}, {});
  mount();
  for (const char* g : {"A", "B", "C"}) list->toggleGroupUnfold(g);
  // Clears whatever the three toggles queued and closes that frame, so the count below starts with
  // no rebuild pending and no tick held back.
  QCoreApplication::sendPostedEvents();
  frames.endFrame();
  const int start = list->rebuildCount();
  ticker.advance(16ms);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(list->rebuildCount(), start + 1) << "three controllers ticked, one rebuild";
  // The flag stays up until the frame ends and is what holds back a second rebuild in the same
  // frame.
  EXPECT_TRUE(list->tickScheduled());
  ticker.advance(16ms);  // a second tick before the frame ended
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(list->rebuildCount(), start + 1);
  frames.endFrame();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(list->rebuildCount(), start + 2) << "the skipped tick's values are built after the frame";
  // Twenty frames of 16 ms are 320 ms, well past the 200 ms animation. Holding back ticks must not
  // cost a group its final value.
  for (int i = 0; i < 20; ++i) frame();
  for (const char* g : {"A", "B", "C"}) EXPECT_EQ(*list->unfoldFactor(g), 1) << g;
}

TEST_F(ListController, CollapsingThePinnedGroupGlidesBackToItsHeaderWhichStaysPinned) {
  show({"A", "B"}, {"A", "B"});
  mount();
  // Forty members in two columns make twenty rows, so 500 below the start of the block is still
  // among A's cards.
  list->setScrollOffset(block("A") + 500);  // deep in A's cards, A pinned
  ASSERT_EQ(list->pinnedIndex(), 0);
  list->toggleGroupUnfold("A");
  EXPECT_EQ(list->pinnedCollapseGroup(), "A");
  EXPECT_EQ(list->collapseAnchor().groupName, "A");
  double last = list->scrollOffset();
  // Eight frames of 25 ms cover the 200 ms of the collapse. The offset may stand still or go up in
  // each one, and the pinned header may not change to B on the way.
  for (int i = 0; i < 8; ++i) {
    frame(25ms);
    EXPECT_EQ(list->pinnedIndex(), 0) << "A stays pinned while it collapses, frame " << i;
    EXPECT_LE(list->scrollOffset(), last) << "the view glides up, never jumps away";
    last = list->scrollOffset();
  }
  // One frame beyond the animation before the end state is read: the anchor and the pinned group
  // must both be cleared by then, or they would keep steering later scrolls.
  frame(25ms);
  EXPECT_EQ(*list->unfoldFactor("A"), 0);
  EXPECT_NEAR(list->scrollOffset(), header("A"), 0.01) << "A's header ends at the top";
  EXPECT_EQ(list->collapseAnchor().groupName, std::nullopt);
  EXPECT_EQ(list->pinnedCollapseGroup(), std::nullopt);
}

TEST_F(ListController, CollapsingAGroupAboveTheViewportGlidesToItsHeaderInsteadOfJumping) {
  show({"A", "B", "C"}, {"A", "B", "C"});
  mount();
  list->setScrollOffset(block("B") + 200);  // B pinned, A's cards above the viewport
  list->toggleGroupUnfold("A");
  // The two records differ. The pinned group is kept only when the collapsing group is the one
  // under the pinned header, while the anchor is also kept for a group whose block starts above
  // the offset.
  EXPECT_EQ(list->pinnedCollapseGroup(), std::nullopt) << "A was not pinned";
  EXPECT_EQ(list->collapseAnchor().groupName, "A") << "its block is above the offset";
  double last = list->scrollOffset();
  // Fifteen frames of 16 ms are 240 ms, enough for the whole collapse.
  for (int i = 0; i < 15; ++i) {
    frame();
    EXPECT_LE(list->scrollOffset(), last);
    last = list->scrollOffset();
  }
  EXPECT_EQ(*list->unfoldFactor("A"), 0);
  EXPECT_NEAR(list->scrollOffset(), header("A"), 0.01);

  // Collapsing a group whose header is below the top records nothing.
  list->setScrollOffset(0);
  // At offset 0 the block of C lies below the top, so folding it moves nothing the user is looking
  // at and needs no anchor.
  list->toggleGroupUnfold("C");
  EXPECT_EQ(list->collapseAnchor().groupName, std::nullopt);
}

TEST_F(ListController, TwoQuickTogglesEndInTheLastStoredSet) {
  show({"A", "B"}, {});
  mount();
  list->toggleGroupUnfold("A");
  // The second toggle has to start from the set the first one stored, not from the one on screen,
  // where A has not begun to open. Otherwise it would store A as unfolded again.
  list->toggleGroupUnfold("A");
  ASSERT_EQ(selection->stored.size(), 2u);
  EXPECT_TRUE(selection->stored[0].contains("A"));
  EXPECT_FALSE(selection->stored[1].contains("A"));
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(*list->unfoldFactor("A"), 0);
}

TEST_F(ListController, NewGroupNamesJumpToTheTopAfterTheFrame) {
  show({"A", "B"}, {"A", "B"});
  mount();
  list->setScrollOffset(300);
  // A 41st member changes the state but not the names, so the offset of 300 is left as it is.
  show({"A", "B"}, {"A", "B"}, 41);  // same names: nothing
  frames.endFrame();
  EXPECT_TRUE(jumps.empty());
  show({"A", "C"}, {"A"});
  EXPECT_TRUE(jumps.empty()) << "after the next frame";
  frames.endFrame();
  EXPECT_EQ(jumps, std::vector<double>{0});
  // A keeps its controller, C gets one and B's is dropped. Had B's been left behind, the count
  // would be 3.
  EXPECT_EQ(list->unfoldControllerCount(), 2u) << "B's controller is gone";
}

TEST_F(ListController, TheDashboardFlagOpensTheFirstGroupWithItsProxyUnderThePinnedHeader) {
  show({"A", "B"}, {});
  mount();
  // The selection comes before the flag, so the proxy to scroll to is already known when the
  // reveal looks for it.
  container->readNotifier(selectedNotifier)->set({{"A", "A-13"}});
  container->readNotifier(state::proxiesAutoScrollProvider)->set();
  frames.endFrame();
  EXPECT_FALSE(container->read(state::proxiesAutoScrollProvider)) << "the flag is reset";
  ASSERT_EQ(selection->stored.size(), 1u);
  EXPECT_TRUE(selection->stored[0].contains("A"));
  // Stops at the first requested animation. The bound makes a reveal that never scrolls fail at
  // the assertion below instead of looping forever.
  for (int i = 0; i < 20 && animations.empty(); ++i) frame();
  ASSERT_EQ(animations.size(), 1u);
  // A-13 is in row 6 of two columns.
  const std::vector<double> rows =
      computeRowHeights(*measure, 2, list->listState().groups[0].all, proxyCellWidth(400, 2));
  // Row 6 starts at A's header, plus the header's height, a spacer of 8, and the six rows above it
  // with 8 after each. The scroll stops one header height short of that, so the card shows just
  // below the pinned header; the two header heights cancel and only 8 + 6 * 8 and the row heights
  // remain.
  double expected = header("A") + 8 + 6 * 8;
  for (int r = 0; r < 6; ++r) expected += rows[static_cast<std::size_t>(r)];
  EXPECT_DOUBLE_EQ(animations[0].first, expected);
  EXPECT_EQ(animations[0].second, 250);
  EXPECT_EQ(list->pinnedIndex(), 0);
}

TEST_F(ListController, RevealingAGroupNotShownWaitsThreeSecondsThenScrollsToEight) {
  show({"A", "B"}, {"A", "B"});
  mount();
  list->revealGroup("Hidden");
  ASSERT_EQ(selection->stored.size(), 1u);
  EXPECT_TRUE(selection->stored[0].contains("Hidden")) << "still stored";
  // Ten steps of 290 ms make 2.9 s, with a frame ended after each so that the waiting reveal can
  // look again. The next 100 ms bring the clock to exactly 3 s.
  for (int i = 0; i < 10; ++i) {
    time.advance(290ms);
    frames.endFrame();
  }
  EXPECT_TRUE(animations.empty()) << "2.9 s: still waiting";
  time.advance(100ms);
  frames.endFrame();  // the deadline passed
  frames.endFrame();  // one more frame
  ASSERT_EQ(animations.size(), 1u);
  EXPECT_EQ(animations[0].first, 8);
}

TEST_F(ListController, TheGlobalModeHasNoPositionForScrollsButRevealsStillStore) {
  ProxiesListState s;
  s.groups = List<Group>{test::group("GLOBAL", GroupType::Selector, std::nullopt, std::nullopt, members("G", 5))};
  s.columns = 2;
  s.isGlobalMode = true;
  container->readNotifier(listNotifier)->set(s);
  mount();
  EXPECT_EQ(list->shows(), ProxiesListController::Global);
  EXPECT_EQ(list->globalLayout()->itemCount(), 5u);
  EXPECT_EQ(list->groupedLayout()->itemCount(), 0u) << "no headers, no footer";
  list->revealGroup("GLOBAL");
  EXPECT_EQ(selection->stored.size(), 1u);
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_TRUE(animations.empty());
}

// What the view binds on a card: its chips placed for the current cell width
// (kept between placements, so they must follow a new width or new groups),
// and a kind of its own for a name drawn with emoji.
TEST_F(ListController, CardPropertiesFollowTheWidthAndTheGroupsAndEmojiNamesArePooledApart) {
  Proxy tagged = test::proxy("🇯🇵 Tokyo");
  records::Json chips = records::Json::array();
  // The chips travel in the proxy's extra client data as an array of label and colour pairs. The
  // long last label is the one a narrow cell cannot fit.
  for (const char* label : {"Netflix", "IPLC", "A rather long tag"}) chips.push_back({{"content", label}, {"color", "#C62828"}});
  tagged.clientExtra = records::Map<std::string, OpenJson>{{"chips", OpenJson(chips)}};
  ProxiesListState s;
  s.groups = List<Group>{test::group("A", GroupType::Selector, std::nullopt, std::nullopt, {tagged, test::proxy("Plain")})};
  s.columns = 2;
  s.currentUnfoldSet = {"A"};
  container->readNotifier(listNotifier)->set(s);
  mount();
  // Fetched once and used through every later change, so the items object must stay the same
  // across width changes and rebuilds.
  auto* items = list->groupedLayout();
  // Looks the card up by its key, group name, dot, proxy name, on each call, because its position
  // may differ after new groups arrive. A missing card fails the test and falls back to item 0 so
  // that the helper can still return.
  auto cardAt = [&](const char* name) -> std::size_t {
    for (std::size_t i = 0; i < items->itemCount(); ++i)
      if (items->itemKey(i) == QString::fromUtf8(name)) return i;
    ADD_FAILURE() << "no item " << name;
    return 0;
  };
  EXPECT_EQ(items->itemKind(cardAt("A.🇯🇵 Tokyo")), ProxiesListItems::emojiCard);
  EXPECT_EQ(items->itemKind(cardAt("A.Plain")), ProxiesListItems::card);

  auto placedWidths = [&] {
    std::vector<double> out;
    for (const QVariant& chip : items->itemProperties(cardAt("A.🇯🇵 Tokyo")).value(QStringLiteral("chips")).toList())
      out.push_back(chip.toMap().value(QStringLiteral("width")).toDouble());
    return out;
  };
  // Places the same labels for a given cell width directly, which gives the expected widths
  // without fixed pixel numbers.
  auto expected = [&](double cellWidth) {
    std::vector<double> out;
    for (const ChipPlace& p : chipPlaces(*measure, {"Netflix", "IPLC", "A rather long tag"}, cellWidth))
      out.push_back(p.width);
    return out;
  };
  auto cellWidth = [&] { return items->itemRect(cardAt("A.Plain")).width(); };
  const double wide = cellWidth();
  EXPECT_EQ(placedWidths(), expected(wide));
  // A new width is visible at once; no frame is run between this line and the checks.
  list->setAvailableWidth(152);  // cells too narrow for the long tag
  // Guards the next check: if both widths placed the chips alike, stale placements kept from the
  // wide cell would pass unnoticed.
  ASSERT_NE(expected(cellWidth()), expected(wide)) << "the fixture's widths place the chips differently";
  EXPECT_EQ(placedWidths(), expected(cellWidth()));

  // The same group and proxy name, now without chips. The key is unchanged, so placements kept by
  // name alone would still show the old ones.
  s.groups = List<Group>{test::group("A", GroupType::Selector, std::nullopt, std::nullopt, {test::proxy("🇯🇵 Tokyo")})};
  container->readNotifier(listNotifier)->set(s);
  frame();
  EXPECT_TRUE(placedWidths().empty()) << "new groups: the proxy has no chips any more";
}

TEST_F(ListController, DisposalReleasesScrollsControllersAndListeners) {
  show({"A", "B"}, {"A"});
  mount();
  EXPECT_EQ(list->scrollPositionCount(), 2u);
  EXPECT_EQ(list->unfoldControllerCount(), 2u);
  list->toggleGroupUnfold("B");
  frame();
  EXPECT_EQ(ticker.users, 1) << "B's animation holds the ticker";
  const int rebuilds = list->rebuildCount();
  list->dispose();
  EXPECT_EQ(list->scrollPositionCount(), 0u);
  EXPECT_EQ(list->unfoldControllerCount(), 0u);
  EXPECT_EQ(list->unfoldCurveCount(), 0u);
  EXPECT_EQ(ticker.users, 0);
  // A listener left behind would react to this new state and queue a rebuild, which the frame
  // below would deliver and the count would show.
  show({"X"}, {});  // the listener is gone
  frame();
  EXPECT_EQ(list->rebuildCount(), rebuilds);
}

// Disposed in the middle of everything it can be waiting on: an unfold
// animation on the ticker, a reveal waiting for its group, queued post-frame
// steps. The ticker is let go at once; the queued steps find the list
// unmounted, do nothing and are not queued again.
TEST_F(ListController, DisposedMidAnimationAndRevealLeavesNoTimerFrameOrTickerUser) {
  show({"A", "B"}, {"A"});
  qirvo::test::LifecycleProbe probe(&time, &frames, &ticker);
  mount();
  list->toggleGroupUnfold("B");
  list->revealGroup("Hidden");
  // Ticks and delivers the rebuild but does not end the frame, so its post-frame step is still
  // queued when the list is disposed.
  ticker.advance(16ms);
  QCoreApplication::sendPostedEvents();
  // Proves that something is pending. Without it the empty result at the end could mean that the
  // test never set anything going.
  EXPECT_NE(probe.leftOver(), "") << "the fixture shows what it waits on";
  list->dispose();
  EXPECT_EQ(ticker.users, 0);
  frames.endFrame();
  // Passes the three seconds a reveal waits. The frame after it would run any step that had queued
  // itself again, and with it the fallback scroll.
  time.advance(3s);
  frames.endFrame();
  EXPECT_EQ(probe.leftOver(), "");
  EXPECT_TRUE(animations.empty()) << "a disposed list scrolls nothing";
  EXPECT_TRUE(jumps.empty());
}

}  // namespace
}  // namespace qirvo::proxies
