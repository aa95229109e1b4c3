/*
 * Works out an explicit Tab order for one focus group and applies it by filtering the window's key
 * presses. The free functions do the ordering and stepping on an abstract focus tree;
 * OrderedFocusTraversal runs them on the real Qt Quick items. A Tab press goes from eventFilter to
 * step, which asks nextGroupMember for the target and either focuses it, leaves the group along
 * Qt's chain, or wraps round. The filter has to sit on the window that currently holds the group,
 * so it moves whenever the group or its window changes.
 */
#include "app/screens/dashboard/tv_dashboard_focus.h"

#include <QKeyEvent>
#include <QtQml/qqml.h>
#include <Qt>

#include <algorithm>
#include <numeric>

#include "app/ui/focus/quick_focus_tree.h"

namespace qirvo::screens {

// Orders {none, 3, 1, none, 3} give positions {2, 1, 4, 0, 3}: the 1 first, both 3s by position,
// then the members without an order.
std::vector<int> focusTraversalOrder(const std::vector<std::optional<int>>& orders) {
  std::vector<int> positions(orders.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
    const auto& x = orders[a];
    const auto& y = orders[b];
    if (x && y) return *x < *y;
    // Two members without an order compare as equal, and the stable sort then keeps them by
    // position.
    return x.has_value() && !y.has_value();
  });
  return positions;
}

bool segmentRowArrow(ui::FocusTree& tree, int key) {
  if (key == Qt::Key_Left) return ui::moveFocusInDirection(tree, ui::FocusDirection::Left);
  if (key == Qt::Key_Right) return ui::moveFocusInDirection(tree, ui::FocusDirection::Right);
  return false;
}

std::vector<ui::FocusNodeRef> orderedGroupMembers(const ui::FocusTree& tree, ui::FocusNodeRef group,
                                                  const FocusOrderOf& orderOf) {
  std::vector<ui::FocusNodeRef> leaves = ui::collectFocusNodes(tree, group, true);
  // The group may be among the collected nodes, but it must not count as its own member.
  std::erase(leaves, group);
  std::vector<std::optional<int>> orders;
  orders.reserve(leaves.size());
  for (ui::FocusNodeRef leaf : leaves) orders.push_back(orderOf(leaf));
  std::vector<ui::FocusNodeRef> members;
  members.reserve(leaves.size());
  for (int position : focusTraversalOrder(orders)) members.push_back(leaves[position]);
  return members;
}

// An empty result means the focus is not on a member and the caller should leave the key alone; a
// null next with pastEnd set means it was on the first or last one. With members A, B, C and focus
// in B, forward gives C and backward gives A; forward from C gives pastEnd.
GroupStep nextGroupMember(const ui::FocusTree& tree, ui::FocusNodeRef group, bool forward,
                          const FocusOrderOf& orderOf) {
  const ui::FocusNodeRef focused = tree.focused();
  if (!group || !focused || focused == group || !ui::focusNodeWithin(tree, focused, group)) return {};
  const std::vector<ui::FocusNodeRef> members = orderedGroupMembers(tree, group, orderOf);
  // Matched by containment, since the focus may sit on an item inside the member.
  const auto at = std::find_if(members.begin(), members.end(),
                               [&](ui::FocusNodeRef m) { return ui::focusNodeWithin(tree, focused, m); });
  if (at == members.end()) return {};
  if (forward) return at + 1 == members.end() ? GroupStep{nullptr, true} : GroupStep{*(at + 1), false};
  return at == members.begin() ? GroupStep{nullptr, true} : GroupStep{*(at - 1), false};
}

void FocusOrderAttached::setOrder(int order) {
  if (order == order_) return;
  order_ = order;
  emit orderChanged();
}

std::optional<int> FocusOrder::of(const QQuickItem* item) {
  // The false argument keeps the lookup from creating an attached object on items that never set
  // an order. Zero and negative orders both count as none.
  auto* attached = qobject_cast<FocusOrderAttached*>(qmlAttachedPropertiesObject<FocusOrder>(item, false));
  if (!attached || attached->order() <= 0) return std::nullopt;
  return attached->order();
}

OrderedFocusTraversal::~OrderedFocusTraversal() {
  if (window_) window_->removeEventFilter(this);
}

void OrderedFocusTraversal::setGroup(QQuickItem* group) {
  if (group == group_) return;
  // If the old group was destroyed, the QPointer is null and its connection went with it, so there
  // is nothing to disconnect.
  if (group_) disconnect(windowChange_);
  group_ = group;
  watchWindow(group ? group->window() : nullptr);
  // The group may not be in a window yet when it is assigned; the filter is then installed once
  // windowChanged reports one.
  if (group) windowChange_ = connect(group, &QQuickItem::windowChanged, this, &OrderedFocusTraversal::watchWindow);
  emit groupChanged();
}

void OrderedFocusTraversal::watchWindow(QQuickWindow* window) {
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

bool OrderedFocusTraversal::step(bool forward) {
  // A group that is no node of the tree (a scope) could not tell its members.
  if (!group_ || !window_ || !group_->isVisible() || !ui::QuickFocusTree::isNode(group_)) return false;
  ui::QuickFocusTree tree(window_);
  const FocusOrderOf orderOf = [](ui::FocusNodeRef n) { return FocusOrder::of(ui::QuickFocusTree::item(n)); };
  const GroupStep step = nextGroupMember(tree, group_.data(), forward, orderOf);
  const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  if (step.next) {
    ui::QuickFocusTree::item(step.next)->forceActiveFocus(reason);
    return true;
  }
  if (!step.pastEnd) return false;
  // The exit starts from the last or first leaf in tree order, not traversal order, because Qt's
  // chain follows the tree. With leaves A (no order) and B (order 1), Tab visits B, then A, and
  // leaves from B. The list cannot be empty here, as pastEnd is set only when a member held the
  // focus.
  std::vector<ui::FocusNodeRef> leaves = ui::collectFocusNodes(tree, group_.data(), true);
  std::erase(leaves, group_.data());
  QQuickItem* edge = ui::QuickFocusTree::item(forward ? leaves.back() : leaves.front());
  QQuickItem* out = edge->nextItemInFocusChain(forward);
  // The chain can lead back to the edge item, to the group or to something inside it. None of
  // these leaves the group, so the focus wraps to the other end in traversal order instead.
  if (out && out != edge && out != group_ && !group_->isAncestorOf(out)) {
    out->forceActiveFocus(reason);
    return true;
  }
  const std::vector<ui::FocusNodeRef> members = orderedGroupMembers(tree, group_.data(), orderOf);
  ui::QuickFocusTree::item(forward ? members.front() : members.back())->forceActiveFocus(reason);
  return true;
}

bool OrderedFocusTraversal::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier, so both count as
  // backward.
  const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
  if (!backward && key->key() != Qt::Key_Tab) return false;
  // The key is consumed only when the focus moved; otherwise it goes on to the normal handling.
  return step(!backward);
}

}  // namespace qirvo::screens
