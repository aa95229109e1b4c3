// The TV layout's key rules over a fake focus tree: the rail and the page,
// the page body's first focus and the two-pane pages' restoration.
#include <gtest/gtest.h>

#include "app/ui/focus/quick_focus_tree.h"
#include "app/ui/focus/tv_navigation.h"
#include "tests/support/fake_focus_tree.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/lifecycle_probe.h"

namespace qirvo::ui {
namespace {

using test::FakeFocusTree;

// The home page's two scopes: a rail of three tiles on the left, a page of
// two rows of two cells on the right.
struct Shell {
  // The tree comes first because the scopes below are created from it in their initializers, and
  // members are initialized in declaration order.
  FakeFocusTree tree;
  FakeFocusTree::Node* rail = tree.scope(tree.root(), kTvRailScope);
  FakeFocusTree::Node* content = tree.scope(tree.root(), kTvContentScope);
  FakeFocusTree::Node* tile[3]{};
  FakeFocusTree::Node* cell[2][2]{};
  Shell() {
    // Tiles span x 12 to 68 at y 100, 168 and 236. Cells start at x 100 or 300 and at y 50 or 150,
    // so a move left from the first column can geometrically reach a tile. A cell's name is its
    // row and then its column: "cell10" is the second row, first column.
    for (int i = 0; i < 3; ++i) tile[i] = tree.leaf(rail, "tile" + std::to_string(i), QRectF(12, 100 + i * 68, 56, 56));
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c)
        cell[r][c] = tree.leaf(content, "cell" + std::to_string(r) + std::to_string(c),
                               QRectF(100 + c * 200, 50 + r * 100, 180, 80));
  }
  std::string focused() const { return FakeFocusTree::nameOf(tree.focused()); }
};

// Position 0 skips the step inside the page. From cell01 that step would have found cell00.
TEST(ShellKeys, LeftOnTheDashboardGoesToTheRailEvenWithACellToTheLeft) {
  Shell s;
  s.tree.focus(s.cell[0][1]);
  leaveContent(s.tree, s.content, s.rail, 0);
  EXPECT_EQ(s.focused(), "tile0");
}

// The last argument is the current page's position in the rail. From cell11 the first press finds
// cell10; the second finds no cell further left and goes to tile 2.
TEST(ShellKeys, LeftOnOtherPagesMovesInsideThePageFirst) {
  Shell s;
  s.tree.focus(s.cell[1][1]);
  leaveContent(s.tree, s.content, s.rail, 2);
  EXPECT_EQ(s.focused(), "cell10") << "a step inside the page";
  leaveContent(s.tree, s.content, s.rail, 2);
  EXPECT_EQ(s.focused(), "tile2") << "nothing further left: the current page's tile";
}

// A directional search may return a node outside the page. Such a hit has to be discarded, or the
// focus would land on a tile belonging to another page.
TEST(ShellKeys, AStepThatWouldLeaveThePageGoesToTheCurrentTileInstead) {
  Shell s;
  s.content->rect = QRectF(90, 0, 600, 400);
  s.tree.focus(s.content);  // the page itself: the nearest node to its left is a tile
  leaveContent(s.tree, s.content, s.rail, 2);
  EXPECT_EQ(s.focused(), "tile2") << "the current page's tile, not the geometrically nearest one";
}

// Position 7 has no tile in a rail of three. The scope takes the focus, so the key still leaves
// the page.
TEST(ShellKeys, LeftToAPositionTheRailHasNotFocusesTheRailScope) {
  Shell s;
  s.tree.focus(s.cell[0][0]);
  leaveContent(s.tree, s.content, s.rail, 7);
  EXPECT_EQ(s.focused(), kTvRailScope);
}

// The choice falls back in steps: the leaf last focused inside the page, then the first leaf, then
// the scope itself.
TEST(ShellKeys, RightReturnsToTheLastFocusedLeafOrElseTheFirst) {
  Shell s;
  enterContent(s.tree, s.content);
  EXPECT_EQ(s.focused(), "cell00") << "never focused inside: the first leaf";

  s.tree.focus(s.cell[1][1]);
  // Focus moves to the rail, but the page's scope must keep cell11 as its last leaf for the
  // return.
  s.tree.focus(s.tile[1]);
  enterContent(s.tree, s.content);
  EXPECT_EQ(s.focused(), "cell11") << "back where it was";

  s.tree.focus(s.cell[1][0]);
  s.tree.focus(s.tile[0]);
  s.cell[1][0]->canFocus = false;  // its row went away
  enterContent(s.tree, s.content);
  EXPECT_EQ(s.focused(), "cell00");

  FakeFocusTree bare;
  auto* emptyContent = bare.scope(bare.root(), kTvContentScope);
  enterContent(bare, emptyContent);
  EXPECT_EQ(FakeFocusTree::nameOf(bare.focused()), kTvContentScope) << "a page without leaves: its scope";
}

// The last argument of railStep is the number of positions, so 5 allows 0 to 4. Up from 0 and down
// from 4 give no value instead of wrapping round; up from 1 gives 0.
TEST(ShellKeys, UpAndDownStopAtTheEnds) {
  const struct Row {
    bool up;
    int from;
    std::optional<int> to;
  } rows[] = {{true, 0, std::nullopt}, {true, 1, 0}, {false, 3, 4}, {false, 4, std::nullopt}, {false, 0, 1}};
  for (const Row& r : rows) EXPECT_EQ(railStep(r.up, r.from, 5), r.to) << r.up << " from " << r.from;
}

// The second argument marks a key repeat. Refusing repeats means a held key activates once, not
// again with each repeat.
TEST(ShellKeys, ActivationIsSelectReturnAndEnterOnKeyDownOnly) {
  for (int key : {int(Qt::Key_Select), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    EXPECT_TRUE(isActivation(key, false)) << key;
    EXPECT_FALSE(isActivation(key, true)) << "a repeat of " << key;
  }
  for (int key : {int(Qt::Key_Space), int(Qt::Key_Right), int(Qt::Key_A)}) EXPECT_FALSE(isActivation(key, false)) << key;
}

TEST(TvAutoFocusBody, TheFirstTraversableLeafAfterTheFrame) {
  FakeFocusTree tree;
  auto* body = tree.add(tree.root(), "body", {}, false);
  // This node comes before "first" in the body, so taking the first child without checking whether
  // it can be traversed would fail the test.
  tree.add(body, "skipped", {}, true, true);
  tree.leaf(body, "first", {});
  test::FakeFrameScheduler frames;
  // Construction only arranges the work; the focus moves when the frame ends.
  AutoFocusStep step(tree, body, frames);
  EXPECT_EQ(tree.focused(), nullptr) << "nothing before the frame";
  frames.endFrame();
  EXPECT_EQ(FakeFocusTree::nameOf(tree.focused()), "first");
}

// The step owns a focus node and a frame callback, and its destruction has to undo both. A
// callback still acting after the reset would show up as a focus request.
TEST(TvAutoFocusBody, DisposedBeforeItsFrameDoesNothingAndLeavesNothing) {
  FakeFocusTree tree;
  auto* body = tree.add(tree.root(), "body", {}, false);
  tree.leaf(body, "first", {});
  test::FakeFrameScheduler frames;
  // The probe is built before the step, so its starting count does not include the step's node.
  test::LifecycleProbe probe(nullptr, &frames);
  auto step = std::make_unique<AutoFocusStep>(tree, body, frames);
  EXPECT_EQ(probe.now().focusNodes, probe.before().focusNodes + 1) << "its own focus node";
  step.reset();
  frames.endFrame();
  EXPECT_EQ(tree.focusRequests, 0);
  EXPECT_EQ(probe.leftOver(), "");
}

// The TV proxies page: groups on the left, nodes on the right.
struct Panes {
  FakeFocusTree tree;
  FakeFocusTree::Node* left = tree.scope(tree.root(), "tv-proxy-groups");
  FakeFocusTree::Node* right = tree.scope(tree.root(), "tv-proxy-nodes");
  FakeFocusTree::Node* group[3]{};
  FakeFocusTree::Node* node = tree.leaf(right, "node", {300, 0, 100, 40});
  test::FakeFrameScheduler frames;
  Panes() {
    for (int i = 0; i < 3; ++i) group[i] = tree.leaf(left, "group" + std::to_string(i), QRectF(0, i * 50, 200, 40));
  }
  // Moves the focus first and then tells the restoration. paneFocusChanged takes no argument, so
  // the new position must already be in the tree when it runs.
  void enter(PaneFocusRestoration& r, FakeFocusTree::Node* at) {
    tree.focus(at);
    r.paneFocusChanged();
  }
};

// The remembered index is 2 but the focus enters at group0. The correction waits for the end of
// the frame, so both positions are checked in turn.
TEST(PaneFocusRestoration, ReenteringTheLeftPaneLandsOnTheRememberedGroup) {
  Panes p;
  PaneFocusRestoration r(p.tree, p.left, p.frames);
  r.selectedIndex = 2;
  p.tree.focus(p.node);
  p.enter(r, p.group[0]);  // the nearest group, coming from the right
  EXPECT_EQ(FakeFocusTree::nameOf(p.tree.focused()), "group0") << "only after the frame";
  p.frames.endFrame();
  EXPECT_EQ(FakeFocusTree::nameOf(p.tree.focused()), "group2");
}

// With three groups the valid indexes are 0 to 2, so 3 and -1 fall just outside. In these four
// cases no frame work may be scheduled at all, which is stricter than scheduling work that does
// nothing.
TEST(PaneFocusRestoration, NothingHappensOutOfRangeOnTheRightItemOrOutsideThePane) {
  const struct Row {
    const char* name;
    int selected;
    int enterAt;  // -1: focus on the right pane
  } rows[] = {{"index past the groups", 3, 0}, {"negative index", -1, 0}, {"already on it", 1, 1}, {"right pane", 0, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Panes p;
    PaneFocusRestoration r(p.tree, p.left, p.frames);
    r.selectedIndex = row.selected;
    p.enter(r, row.enterAt < 0 ? p.node : p.group[row.enterAt]);
    EXPECT_EQ(p.frames.pendingCount(), 0u);
    // Taken after the entry, so the helper's own focus move is not counted against the
    // restoration.
    const int requests = p.tree.focusRequests;
    p.frames.endFrame();
    EXPECT_EQ(p.tree.focusRequests, requests);
  }
}

// Index 1 is valid and a move is pending when the object goes. Its destruction must cancel that
// move, so the focus stays on group0.
TEST(PaneFocusRestoration, DisposedBeforeTheFrameMovesNothing) {
  Panes p;
  auto r = std::make_unique<PaneFocusRestoration>(p.tree, p.left, p.frames);
  r->selectedIndex = 1;
  p.enter(*r, p.group[0]);
  r.reset();
  p.frames.endFrame();
  EXPECT_EQ(FakeFocusTree::nameOf(p.tree.focused()), "group0");
}

// Index 2 is valid among three groups when the move is scheduled, but two can take focus when the
// frame ends. Checking the range only at scheduling time would let the stale index through.
TEST(PaneFocusRestoration, TheItemsChangedBeforeTheFrameAreCountedAgain) {
  Panes p;
  PaneFocusRestoration r(p.tree, p.left, p.frames);
  r.selectedIndex = 2;
  p.enter(r, p.group[0]);
  p.group[2]->canFocus = false;  // the list shrank meanwhile
  p.frames.endFrame();
  EXPECT_EQ(FakeFocusTree::nameOf(p.tree.focused()), "group0");
}

}  // namespace
}  // namespace qirvo::ui
