/*
 * Presents the items of a Qt Quick window as a FocusTree and lets QML move focus through it. Items
 * become nodes through Qt's tab flag or their attached TvFocus settings, and plain items between
 * nodes are looked through both upwards and downwards. Nothing is cached: each QML call builds a
 * short-lived tree around the item's window, and answers come from the live items. A move then
 * runs the shared rules of focus_tree.cpp, which call back into this adapter for children,
 * rectangles and focus.
 */
#include "app/ui/focus/quick_focus_tree.h"

#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace qirvo::ui {

namespace {
// Passing false looks the object up without creating it, so an item that never used TvFocus gives
// null and callers must check.
TvFocusAttached* attachedOf(const QQuickItem* item) {
  return qobject_cast<TvFocusAttached*>(qmlAttachedPropertiesObject<TvFocus>(item, false));
}

// Visible and enabled: a hidden page and a disabled pane take no focus.
bool inTree(const QQuickItem* item) { return item->isVisible() && item->isEnabled(); }

// Stops at the first node on each path, as deeper ones are that node's own children. A hidden or
// disabled item cuts off its whole subtree.
void collectChildren(const QQuickItem* item, std::vector<FocusNodeRef>& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!inTree(child)) continue;
    if (QuickFocusTree::isNode(child))
      out.push_back(child);
    else
      collectChildren(child, out);
  }
}
}  // namespace

// ---- TvFocus ---------------------------------------------------------------------------------

TvFocusAttached::TvFocusAttached(QObject* owner) : QObject(owner) {
  // A new parent can bring the item under a button theme or out of one, so the property is read
  // again.
  if (auto* item = qobject_cast<QQuickItem*>(owner))
    connect(item, &QQuickItem::parentChanged, this, &TvFocusAttached::inButtonThemeChanged);
}

// Run after each change to `node_` or `scope_`. An item marked by both holds one lifetime, and
// clearing one mark keeps it while the other remains.
void TvFocusAttached::countNode() {
  if (marksNode() && !lifetime_) lifetime_.emplace();
  if (!marksNode()) lifetime_.reset();
}

void TvFocusAttached::setNode(bool node) {
  if (node_ == node) return;
  node_ = node;
  countNode();
  emit changed();
}

void TvFocusAttached::setScope(const QString& scope) {
  if (scope_ == scope) return;
  scope_ = scope;
  countNode();
  emit changed();
}

void TvFocusAttached::setSkip(bool skip) {
  if (skip_ == skip) return;
  skip_ = skip;
  emit changed();
}

void TvFocusAttached::setCanFocus(bool canFocus) {
  if (canFocus_ == canFocus) return;
  canFocus_ = canFocus;
  emit changed();
}

namespace {
// The buttons below a theme that came or went read it again.
void retheme(QQuickItem* item) {
  for (QQuickItem* child : item->childItems()) {
    if (TvFocusAttached* a = attachedOf(child)) emit a->inButtonThemeChanged();
    retheme(child);
  }
}
}  // namespace

// The flag is stored before the signals go out, because the items below walk up to it when they
// read `inButtonTheme` again.
void TvFocusAttached::setButtonTheme(bool on) {
  if (buttonTheme_ == on) return;
  buttonTheme_ = on;
  emit changed();
  if (auto* item = qobject_cast<QQuickItem*>(parent())) retheme(item);
}

bool TvFocusAttached::inButtonTheme() const {
  for (auto* item = qobject_cast<QQuickItem*>(parent()); item; item = item->parentItem())
    if (TvFocusAttached* a = attachedOf(item); a && a->buttonTheme()) return true;
  return false;
}

// ---- the tree --------------------------------------------------------------------------------

bool QuickFocusTree::isNode(const QQuickItem* item) {
  if (item->activeFocusOnTab()) return true;
  const TvFocusAttached* a = attachedOf(item);
  return a && a->marksNode();
}

FocusNodeRef QuickFocusTree::nodeOf(const QQuickItem* item) const {
  for (; item; item = item->parentItem())
    if (isNode(item)) return item;
  return nullptr;
}

FocusNodeRef QuickFocusTree::root() const { return window_ ? window_->contentItem() : nullptr; }

FocusNodeRef QuickFocusTree::parent(FocusNodeRef node) const {
  const QQuickItem* i = item(node);
  // The content item is the root even when `isNode` denies it, so it is compared separately here
  // and in the climb below.
  if (!i || i == root()) return nullptr;
  for (const QQuickItem* p = i->parentItem(); p; p = p->parentItem())
    if (p == root() || isNode(p)) return p;
  return nullptr;
}

void QuickFocusTree::children(FocusNodeRef node, std::vector<FocusNodeRef>& out) const {
  if (node) collectChildren(item(node), out);
}

// Without attached settings a node can take focus. The root is refused, so a window with no nodes
// does not offer its content item as a leaf.
bool QuickFocusTree::canFocus(FocusNodeRef node) const {
  const QQuickItem* i = item(node);
  if (!i || i == root() || !inTree(i)) return false;
  const TvFocusAttached* a = attachedOf(i);
  return !a || a->canFocus();
}

bool QuickFocusTree::skipTraversal(FocusNodeRef node) const {
  const TvFocusAttached* a = attachedOf(item(node));
  return a && a->skip();
}

QRectF QuickFocusTree::sceneRect(FocusNodeRef node) const {
  const QQuickItem* i = item(node);
  return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
}

QString QuickFocusTree::scopeLabel(FocusNodeRef node) const {
  const TvFocusAttached* a = attachedOf(item(node));
  return a ? a->scope() : QString();
}

FocusNodeRef QuickFocusTree::focused() const {
  return window_ ? nodeOf(window_->activeFocusItem()) : nullptr;
}

// Unlike `setFocus`, this also gives focus to the enclosing focus scopes, so the item really
// becomes the active one.
void QuickFocusTree::requestFocus(FocusNodeRef node) {
  if (node) item(node)->forceActiveFocus(Qt::OtherFocusReason);
}

FocusNodeRef QuickFocusTree::lastFocusedIn(FocusNodeRef scope) const {
  // Follow the chain of focused children of the focus scopes below `scope`.
  QQuickItem* i = item(scope);
  while (i && i->isFocusScope() && i->scopedFocusItem()) i = i->scopedFocusItem();
  if (!i || i == item(scope)) return nullptr;
  FocusNodeRef n = nodeOf(i);
  // `nodeOf` climbs, so from a plain focused item it may reach `scope` itself or a node above it;
  // neither is an answer from inside.
  return n && focusNodeWithin(*this, n, scope) && n != scope ? n : nullptr;
}

// ---- keys and the traversal for QML ----------------------------------------------------------

bool isActivationKey(int key) { return key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter; }

bool isActivation(int key, bool autoRepeat) { return !autoRepeat && isActivationKey(key); }

bool TvFocusTraversal::move(QQuickItem* within, int direction) const {
  if (!within || !within->window()) return false;
  QuickFocusTree tree(within->window());
  // `within` only picks the window; the step starts at the focused node. The cast relies on
  // Direction and FocusDirection listing their values in the same order.
  return moveFocusInDirection(tree, static_cast<FocusDirection>(direction));
}

QList<QQuickItem*> TvFocusTraversal::leaves(QQuickItem* item) const {
  QList<QQuickItem*> out;
  if (!item || !item->window()) return out;
  QuickFocusTree tree(item->window());
  // The item itself is the walk's start even when it is no node.
  std::vector<FocusNodeRef> kids;
  // A plain item must not go to `collectFocusNodes` itself: with no nodes below it would look like
  // a leaf, and `canFocus` accepts items without settings, so an empty Item would be returned as
  // its own leaf.
  if (QuickFocusTree::isNode(item)) {
    kids.push_back(item);
  } else {
    tree.children(item, kids);
  }
  for (FocusNodeRef k : kids)
    for (FocusNodeRef leaf : collectFocusNodes(tree, k, true)) out.push_back(QuickFocusTree::item(leaf));
  return out;
}

bool TvFocusTraversal::focusFirstLeaf(QQuickItem* item) const {
  const QList<QQuickItem*> all = leaves(item);
  if (all.isEmpty()) return false;
  all.front()->forceActiveFocus(Qt::OtherFocusReason);
  return true;
}

// Follows Qt's tab order and does not consult the TvFocus settings. Getting `from` back means the
// chain holds no other stop, which counts as no move.
bool TvFocusTraversal::focusNextInChain(QQuickItem* from, bool forward) const {
  if (!from) return false;
  QQuickItem* next = from->nextItemInFocusChain(forward);
  if (!next || next == from) return false;
  next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace qirvo::ui
