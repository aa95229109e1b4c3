/*
 * Chooses where an arrow key sends focus, seeing the nodes only through the abstract FocusTree. A
 * move takes the focused node, climbs to its nearest labelled scope, gathers the focusable leaves
 * below, ranks them by their scene rectangles and asks the tree to focus the winner. The searches
 * keep nothing between calls and walk the tree afresh; the one shared state is the live node
 * count.
 */
#include "app/ui/focus/focus_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qirvo::ui {
namespace {

int liveNodes = 0;

// `kids` is one stack for the whole walk: a call appends its children from `first` on and trims
// them off before it returns. Children are read by index because a deeper call can grow the vector
// and move its storage.
void collect(const FocusTree& tree, FocusNodeRef node, bool traversableOnly, std::vector<FocusNodeRef>& kids,
             std::vector<FocusNodeRef>& out) {
  const std::size_t first = kids.size();
  tree.children(node, kids);
  const std::size_t last = kids.size();
  if (first == last) {
    if (tree.canFocus(node) && !(traversableOnly && tree.skipTraversal(node))) out.push_back(node);
    return;
  }
  for (std::size_t i = first; i < last; ++i) collect(tree, kids[i], traversableOnly, kids, out);
  kids.resize(first);
}

// How far `candidate` lies beyond `from`'s edge in `direction` (negative when
// it is not wholly beyond it), and whether it overlaps the band across it.
struct Placement {
  double gap;
  bool inBand;
};

// Moving right from x 0..100, a candidate at 120..180 has gap 20 and one at 90..150 has gap -10;
// touching edges give 0, which still counts as beyond.
Placement place(const QRectF& from, const QRectF& c, FocusDirection direction) {
  switch (direction) {
    case FocusDirection::Left:
      return {from.left() - c.right(), c.top() < from.bottom() && c.bottom() > from.top()};
    case FocusDirection::Right:
      return {c.left() - from.right(), c.top() < from.bottom() && c.bottom() > from.top()};
    case FocusDirection::Up:
      return {from.top() - c.bottom(), c.left() < from.right() && c.right() > from.left()};
    case FocusDirection::Down:
      return {c.top() - from.bottom(), c.left() < from.right() && c.right() > from.left()};
  }
  return {-1, false};
}

}  // namespace

std::vector<FocusNodeRef> collectFocusNodes(const FocusTree& tree, FocusNodeRef node, bool traversableOnly) {
  std::vector<FocusNodeRef> out;
  if (!node) return out;
  std::vector<FocusNodeRef> kids;
  collect(tree, node, traversableOnly, kids, out);
  return out;
}

bool focusNodeWithin(const FocusTree& tree, FocusNodeRef node, FocusNodeRef ancestor) {
  for (; node; node = tree.parent(node))
    if (node == ancestor) return true;
  return false;
}

// The climb starts at the parent, so a node that is a scope itself gets the scope around it.
FocusNodeRef enclosingFocusScope(const FocusTree& tree, FocusNodeRef node) {
  if (!node) return tree.root();
  for (FocusNodeRef n = tree.parent(node); n; n = tree.parent(n))
    if (!tree.scopeLabel(n).isEmpty()) return n;
  return tree.root();
}

FocusNodeRef findFocusScope(const FocusTree& tree, FocusNodeRef from, const QString& label) {
  if (!from) return nullptr;
  if (tree.scopeLabel(from) == label) return from;
  std::vector<FocusNodeRef> kids;
  tree.children(from, kids);
  for (FocusNodeRef k : kids)
    if (FocusNodeRef found = findFocusScope(tree, k, label)) return found;
  return nullptr;
}

FocusNodeRef focusCandidateInDirection(const FocusTree& tree, FocusNodeRef from, FocusDirection direction) {
  if (!from) return nullptr;
  const QRectF origin = tree.sceneRect(from);
  const QPointF centre = origin.center();
  FocusNodeRef best = nullptr;
  bool bestInBand = false;
  double bestGap = std::numeric_limits<double>::infinity();
  double bestCentre = bestGap;
  for (FocusNodeRef c : collectFocusNodes(tree, enclosingFocusScope(tree, from), true)) {
    if (c == from) continue;
    const QRectF r = tree.sceneRect(c);
    const Placement p = place(origin, r, direction);
    if (p.gap < 0) continue;
    const QPointF d = r.center() - centre;
    const double centreDistance = std::hypot(d.x(), d.y());
    // Overlap decides before distance: a leaf in the band with gap 200 beats one outside it with
    // gap 10. On a full tie the leaf found earlier stays.
    const bool better = best == nullptr || (p.inBand != bestInBand ? p.inBand
                                            : p.gap != bestGap      ? p.gap < bestGap
                                                                    : centreDistance < bestCentre);
    if (better) {
      best = c;
      bestInBand = p.inBand;
      bestGap = p.gap;
      bestCentre = centreDistance;
    }
  }
  return best;
}

bool moveFocusInDirection(FocusTree& tree, FocusDirection direction) {
  FocusNodeRef target = focusCandidateInDirection(tree, tree.focused(), direction);
  if (!target) return false;
  tree.requestFocus(target);
  return tree.focused() == target;
}

int liveFocusNodeCount() { return liveNodes; }

FocusNodeLifetime::FocusNodeLifetime() { ++liveNodes; }
// A copy is one more object whose destructor will count down, so it must count up too.
FocusNodeLifetime::FocusNodeLifetime(const FocusNodeLifetime&) { ++liveNodes; }
FocusNodeLifetime::~FocusNodeLifetime() { --liveNodes; }

}  // namespace qirvo::ui
