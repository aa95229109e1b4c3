/*
 * Keeps a tree of nodes in memory and answers the focus interface from it. Tests build it with
 * add, leaf and scope, which return Node pointers; the interface passes the same pointers as
 * opaque references, and of() casts them back. Both focus and requestFocus update the focused node
 * and the per-ancestor memory that lastFocusedIn reads.
 */
#pragma once
// A focus tree of plain nodes for tests of the traversal rules.
//
//   test::FakeFocusTree tree;
//   auto* a = tree.leaf(tree.root(), "a", {0, 0, 10, 10});
//   tree.focus(a);
//   ui::moveFocusInDirection(tree, ui::FocusDirection::Right);
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/ui/focus/focus_tree.h"

namespace qirvo::test {

class FakeFocusTree final : public ui::FocusTree {
 public:
  struct Node {
    std::string name;
    QRectF rect;
    QString scope;
    bool canFocus = true;
    bool skip = false;
    Node* parent = nullptr;
    std::vector<Node*> children;
    ui::FocusNodeLifetime lifetime;
  };

  FakeFocusTree() {
    nodes_.emplace_back();
    nodes_.back().name = "root";
    nodes_.back().canFocus = false;
  }

  Node* root() { return &nodes_.front(); }
  // The parent must not be null. Children keep the order in which they were added.
  Node* add(Node* parent, std::string name, QRectF rect = {}, bool canFocus = true, bool skip = false) {
    Node& n = nodes_.emplace_back();
    n.name = std::move(name);
    n.rect = rect;
    n.canFocus = canFocus;
    n.skip = skip;
    n.parent = parent;
    parent->children.push_back(&n);
    return &n;
  }
  Node* leaf(Node* parent, std::string name, QRectF rect) { return add(parent, std::move(name), rect); }
  // A scope cannot take focus itself; its label doubles as its name.
  Node* scope(Node* parent, QString label, QRectF rect = {}) {
    Node* n = add(parent, label.toStdString(), rect, false);
    n->scope = label;
    return n;
  }
  // Focus moves to `n` (null: nowhere); every node above it remembers it.
  void focus(Node* n) {
    focused_ = n;
    // With root > s > a, focus(a) stores a under both s and root, but not under a. Null clears
    // only the current focus and keeps these memories.
    for (Node* p = n ? n->parent : nullptr; p; p = p->parent) last_[p] = n;
  }
  Node* focusedNode() const { return focused_; }
  static std::string nameOf(ui::FocusNodeRef n) { return n ? static_cast<const Node*>(n)->name : "(none)"; }
  // Counts requestFocus calls only, so a test's own focus() leaves it unchanged.
  int focusRequests = 0;

  ui::FocusNodeRef root() const override { return &nodes_.front(); }
  ui::FocusNodeRef parent(ui::FocusNodeRef n) const override { return of(n)->parent; }
  void children(ui::FocusNodeRef n, std::vector<ui::FocusNodeRef>& out) const override {
    // Appends to out without clearing it.
    out.insert(out.end(), of(n)->children.begin(), of(n)->children.end());
  }
  bool canFocus(ui::FocusNodeRef n) const override { return of(n)->canFocus; }
  bool skipTraversal(ui::FocusNodeRef n) const override { return of(n)->skip; }
  QRectF sceneRect(ui::FocusNodeRef n) const override { return of(n)->rect; }
  QString scopeLabel(ui::FocusNodeRef n) const override { return of(n)->scope; }
  ui::FocusNodeRef focused() const override { return focused_; }
  void requestFocus(ui::FocusNodeRef n) override {
    ++focusRequests;
    focus(const_cast<Node*>(of(n)));
  }
  ui::FocusNodeRef lastFocusedIn(ui::FocusNodeRef scope) const override {
    auto it = last_.find(of(scope));
    return it == last_.end() ? nullptr : it->second;
  }

 private:
  static const Node* of(ui::FocusNodeRef n) { return static_cast<const Node*>(n); }
  // A deque, because emplace_back leaves references to its elements valid; in a vector, growth
  // would break the parent, child and focus pointers.
  std::deque<Node> nodes_;
  Node* focused_ = nullptr;
  std::map<const Node*, Node*> last_;
};

}  // namespace qirvo::test
