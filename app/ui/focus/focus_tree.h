// The focus tree the TV layouts move through with the arrow keys.
//
// A tree of focus nodes (can take focus, skipped by traversal, children in
// order, a rectangle in scene coordinates, a scope label) behind one small
// interface, so the traversal rules run the same over Qt Quick items (the
// attached `TvFocus`, quick_focus_tree.h) and over the fakes of the tests.
// Qt Quick has only a tab chain; the directional move below is ours.
#pragma once

#include <QRectF>
#include <QString>
#include <vector>

namespace qirvo::ui {

// A node of a FocusTree; what it points at belongs to the tree's adapter.
using FocusNodeRef = const void*;

class FocusTree {
 public:
  virtual ~FocusTree() = default;

  virtual FocusNodeRef root() const = 0;
  // The nearest node above `node`, or null at the root.
  virtual FocusNodeRef parent(FocusNodeRef node) const = 0;
  // Appends the node's direct children, in order.
  virtual void children(FocusNodeRef node, std::vector<FocusNodeRef>& out) const = 0;
  virtual bool canFocus(FocusNodeRef node) const = 0;
  virtual bool skipTraversal(FocusNodeRef node) const = 0;
  virtual QRectF sceneRect(FocusNodeRef node) const = 0;
  // A scope's label ("tv-nav-rail"); empty for a node that is not a scope.
  virtual QString scopeLabel(FocusNodeRef node) const = 0;
  // The node that holds focus (the innermost one), or null.
  virtual FocusNodeRef focused() const = 0;
  virtual void requestFocus(FocusNodeRef node) = 0;
  // The node under `scope` that last held focus inside it (kept while focus
  // is elsewhere), or null.
  virtual FocusNodeRef lastFocusedIn(FocusNodeRef scope) const = 0;
};

// Every descendant of `node`, `node` included, that can take focus and has no
// children, depth first with a node before its children. With
// `traversableOnly` the nodes skipped by traversal are left out as well.
std::vector<FocusNodeRef> collectFocusNodes(const FocusTree& tree, FocusNodeRef node, bool traversableOnly = false);

// Whether `node` lies inside `ancestor` (or is it).
bool focusNodeWithin(const FocusTree& tree, FocusNodeRef node, FocusNodeRef ancestor);

// The nearest scope around `node` (the root when none is).
FocusNodeRef enclosingFocusScope(const FocusTree& tree, FocusNodeRef node);

// The first node under `from` (itself included) whose scope label is `label`.
FocusNodeRef findFocusScope(const FocusTree& tree, FocusNodeRef from, const QString& label);

enum class FocusDirection { Left, Right, Up, Down };

// Moves focus one step in `direction` from the focused node, among the
// traversable leaves of its nearest scope: only leaves wholly beyond the
// focused edge count; those overlapping its band across the direction come
// first, then the nearest edge, then the nearest centre. Nothing wraps.
// Reports whether focus moved.
bool moveFocusInDirection(FocusTree& tree, FocusDirection direction);

// The same choice without moving focus: the leaf that would take it, or null.
FocusNodeRef focusCandidateInDirection(const FocusTree& tree, FocusNodeRef from, FocusDirection direction);

// Focus nodes owned by component states that are alive now; a state that
// owns one holds a FocusNodeLifetime beside it, so tests can see that nothing
// outlives its state.
int liveFocusNodeCount();

class FocusNodeLifetime {
 public:
  FocusNodeLifetime();
  ~FocusNodeLifetime();
  FocusNodeLifetime(const FocusNodeLifetime&);
  FocusNodeLifetime& operator=(const FocusNodeLifetime&) = default;
};

}  // namespace qirvo::ui
