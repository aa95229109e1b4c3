// The focus tree's walk and the directional move the TV layouts fall back to.
#include <gtest/gtest.h>

#include "app/ui/focus/focus_tree.h"
#include "tests/support/fake_focus_tree.h"
#include "tests/support/lifecycle_probe.h"

namespace qirvo::ui {
namespace {

using test::FakeFocusTree;

std::vector<std::string> names(const std::vector<FocusNodeRef>& nodes) {
  std::vector<std::string> out;
  for (FocusNodeRef n : nodes) out.push_back(FakeFocusTree::nameOf(n));
  return out;
}

// The walk takes a start node and returns the leaves below it in child order. The inner pair of
// add flags is "can take focus" and "is skipped": group has the first switched off and is only
// passed through, while inner could take focus but gives way to its child.
TEST(FocusTree, LeavesComeDepthFirstAndOnlyWhenTheyCanTakeFocus) {
  FakeFocusTree tree;
  auto* group = tree.add(tree.root(), "group", {}, false);
  tree.leaf(group, "a", {});
  auto* inner = tree.add(group, "inner");  // focusable, but has children: not a leaf
  tree.leaf(inner, "b", {});
  // Childless like a leaf, but unable to take focus, so it appears in none of the lists below.
  tree.add(inner, "disabled", {}, false);
  tree.add(group, "skipped", {}, true, true);
  tree.leaf(tree.root(), "c", {});

  // The skipped leaf is part of the plain walk; only a third argument of true drops it. c comes
  // last because the whole of group is walked before root's next child.
  EXPECT_EQ(names(collectFocusNodes(tree, tree.root())), (std::vector<std::string>{"a", "b", "skipped", "c"}));
  EXPECT_EQ(names(collectFocusNodes(tree, tree.root(), true)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names(collectFocusNodes(tree, inner)), (std::vector<std::string>{"b"}));
  auto* lone = tree.leaf(tree.root(), "lone", {});
  EXPECT_EQ(names(collectFocusNodes(tree, lone)), (std::vector<std::string>{"lone"})) << "a leaf is its own subtree";
}

// A 3 x 3 grid of 40-square cells 10 apart, named by row and column.
struct Grid {
  FakeFocusTree tree;
  // Indexed [row][column], while the rectangles take x first: cell[1][2] is named "12" and covers
  // x 100 to 140, y 50 to 90.
  FakeFocusTree::Node* cell[3][3]{};
  Grid() {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        cell[r][c] = tree.leaf(tree.root(), std::to_string(r) + std::to_string(c), QRectF(c * 50, r * 50, 40, 40));
  }
};

TEST(FocusTree, ArrowsMoveToTheNeighbourInTheirRowOrColumnAndNeverWrap) {
  const struct Row {
    int r, c;
    FocusDirection d;
    const char* expected;  // "" when focus stays
  } rows[] = {
      {1, 2, FocusDirection::Left, "11"}, {1, 1, FocusDirection::Left, "10"}, {1, 0, FocusDirection::Left, ""},
      {1, 1, FocusDirection::Right, "12"}, {1, 2, FocusDirection::Right, ""}, {1, 1, FocusDirection::Up, "01"},
      {0, 1, FocusDirection::Up, ""},      {1, 1, FocusDirection::Down, "21"}, {2, 0, FocusDirection::Down, ""},
  };
  for (const Row& row : rows) {
    // A new grid for each row, so the focus left by one move can't become the start of the next.
    Grid g;
    g.tree.focus(g.cell[row.r][row.c]);
    SCOPED_TRACE(FakeFocusTree::nameOf(g.cell[row.r][row.c]));
    const bool moved = moveFocusInDirection(g.tree, row.d);
    // The return value and the focus are checked apart: a move that reports false must also leave
    // the starting cell focused.
    EXPECT_EQ(moved, *row.expected != '\0');
    EXPECT_EQ(FakeFocusTree::nameOf(g.tree.focused()),
              *row.expected ? row.expected : FakeFocusTree::nameOf(g.cell[row.r][row.c]));
  }
}

// The band of a left or right move is the starting node's vertical extent, here y 100 to 140.
// far-in-band spans y 110 to 150 and overlaps it; near-but-above ends at y 40 and doesn't. Overlap
// therefore outranks the gap of 10 against 160.
TEST(FocusTree, TheBandComesBeforeANearerEdgeAndTheEdgeBeforeTheCentre) {
  FakeFocusTree tree;
  auto* from = tree.leaf(tree.root(), "from", {200, 100, 40, 40});
  tree.leaf(tree.root(), "near-but-above", {150, 0, 40, 40});  // edge 10 away, outside the band
  tree.leaf(tree.root(), "far-in-band", {0, 110, 40, 40});     // edge 160 away, in the band
  tree.focus(from);
  EXPECT_TRUE(moveFocusInDirection(tree, FocusDirection::Left));
  EXPECT_EQ(FakeFocusTree::nameOf(tree.focused()), "far-in-band");

  // All three candidates overlap the band, so the gap decides first and drops edge-far at 20. The
  // other two both end at x 190, a gap of 10. Their centres then decide: y 100 against the start's
  // 120 is 20 off, y 120 is level and wins.
  FakeFocusTree ties;
  auto* f = ties.leaf(ties.root(), "from", {200, 100, 40, 40});
  ties.leaf(ties.root(), "edge-near-centre-off", {100, 60, 90, 80});  // edge 10, in band
  ties.leaf(ties.root(), "edge-far", {140, 100, 40, 40});             // edge 20, in band
  ties.leaf(ties.root(), "same-edge-centred", {150, 100, 40, 40});    // edge 10, centred
  ties.focus(f);
  EXPECT_EQ(FakeFocusTree::nameOf(focusCandidateInDirection(ties, f, FocusDirection::Left)), "same-edge-centred");
}

TEST(FocusTree, SkippedNodesAndNodesOutsideTheScopeAreNeverChosen) {
  FakeFocusTree tree;
  auto* rail = tree.scope(tree.root(), "tv-nav-rail");
  auto* content = tree.scope(tree.root(), "tv-content");
  tree.leaf(rail, "rail-item", {0, 100, 40, 40});
  auto* skipped = tree.leaf(content, "skipped", {100, 100, 40, 40});
  // Set after the node joined the tree, so the move has to read the flag when it searches.
  skipped->skip = true;
  auto* from = tree.leaf(content, "from", {200, 100, 40, 40});
  tree.leaf(content, "above-left", {100, 0, 40, 40});
  tree.focus(from);
  // rail-item and skipped both lie in the band to the left, yet neither may be taken, so the move
  // settles for above-left, which is outside the band.
  EXPECT_TRUE(moveFocusInDirection(tree, FocusDirection::Left));
  EXPECT_EQ(FakeFocusTree::nameOf(tree.focused()), "above-left");
  // rail-item ends at x 40, left of above-left at x 100, so its position alone wouldn't rule it
  // out.
  EXPECT_FALSE(moveFocusInDirection(tree, FocusDirection::Left)) << "the rail lies in another scope";
  EXPECT_EQ(findFocusScope(tree, tree.root(), "tv-content"), content);
}

TEST(FocusTree, NothingFocusedMovesNothing) {
  Grid g;
  EXPECT_FALSE(moveFocusInDirection(g.tree, FocusDirection::Right));
  // A false result isn't enough; the tree must not even have been asked to focus something.
  EXPECT_EQ(g.tree.focusRequests, 0);
}

// Each entry of the probe's text reads count before -> count now, and kinds whose count is
// unchanged are left out.
TEST(LifecycleProbe, NamesWhatOutlivesAndIsEmptyWhenAllIsReleased) {
  async::FakeTime time;
  test::FakeFrameScheduler frames;
  FakeFrameTicker ticker;
  test::LifecycleProbe probe(&time, &frames, &ticker);
  EXPECT_EQ(probe.leftOver(), "");
  {
    // The handle has to stay in a variable: time never advances here, so it is the end of the
    // block that takes the timer away again.
    auto timer = time.singleShot(std::chrono::seconds(1), [] {});
    frames.addPostFrameCallback([] {});
    ticker.retain();
    FocusNodeLifetime node;
    EXPECT_EQ(probe.leftOver(), "timers 0 -> 1, frame callbacks 0 -> 1, ticker users 0 -> 1, focus nodes 0 -> 1");
    // Ticker use and frame callbacks have no handle in this block, so each needs its own step to
    // end: release for the retain, endFrame for the callback. The timer and the focus node end
    // with their variables.
    ticker.release();
    frames.endFrame();
  }
  EXPECT_EQ(probe.leftOver(), "");
}

}  // namespace
}  // namespace qirvo::ui
