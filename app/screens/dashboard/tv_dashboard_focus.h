// How focus moves on the TV dashboard: its one traversal group takes the
// members with an explicit order first (the start button 1, the outbound
// segments 3 and 4), then the others in their own order; and the segment row
// moves focus with the left and right arrows, taking the key only when focus
// moved.
//
//   FocusScope { id: column; TvFocus.scope: "tv-dashboard"
//     OrderedFocusTraversal { group: column }
//     TvFocusable { FocusOrder.order: 1 } }      // Tab and Backtab follow the orders
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

#include "app/ui/focus/focus_tree.h"

namespace qirvo::screens {

inline constexpr int kStartButtonFocusOrder = 1;
inline constexpr int kRuleSegmentFocusOrder = 3;
inline constexpr int kGlobalSegmentFocusOrder = 4;

// The positions of the members in traversal order: ordered ones by their
// order (ties by position), then the unordered ones by position.
std::vector<int> focusTraversalOrder(const std::vector<std::optional<int>>& orders);

// A key-down on the segment row: true (handled) when it was left or right and
// focus moved one step that way.
bool segmentRowArrow(ui::FocusTree& tree, int key);

using FocusOrderOf = std::function<std::optional<int>(ui::FocusNodeRef)>;

// The group's traversable leaves in traversal order.
std::vector<ui::FocusNodeRef> orderedGroupMembers(const ui::FocusTree& tree, ui::FocusNodeRef group,
                                                  const FocusOrderOf& orderOf);

// Where Tab (forward) or Backtab goes from the focused member: the member
// after or before it, or, past either end, `pastEnd` (which leaves the group).
// Null when focus is not on a member.
struct GroupStep {
  ui::FocusNodeRef next = nullptr;
  bool pastEnd = false;
};
GroupStep nextGroupMember(const ui::FocusTree& tree, ui::FocusNodeRef group, bool forward,
                          const FocusOrderOf& orderOf);

// A member's explicit order in its traversal group (`FocusOrder.order`); 0,
// the default, for none.
class FocusOrderAttached : public QObject {
  Q_OBJECT
  Q_PROPERTY(int order READ order WRITE setOrder NOTIFY orderChanged)
 public:
  using QObject::QObject;
  int order() const { return order_; }
  void setOrder(int order);
 signals:
  void orderChanged();

 private:
  int order_ = 0;
};

class FocusOrder : public QObject {
  Q_OBJECT
  QML_ATTACHED(qirvo::screens::FocusOrderAttached)
 public:
  static FocusOrderAttached* qmlAttachedProperties(QObject* object) { return new FocusOrderAttached(object); }
  static std::optional<int> of(const QQuickItem* item);
};

// Makes `group` (a focus scope) one ordered traversal group: Tab and Backtab
// while focus is on one of its members go to the next or previous member in
// traversal order; Qt's own tab chain knows only the item tree. Past either
// end focus leaves the group along Qt's chain, from the group's last (first)
// item, and goes round to the group's other end when that chain only comes
// back into it.
class OrderedFocusTraversal : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* group READ group WRITE setGroup NOTIFY groupChanged)
 public:
  explicit OrderedFocusTraversal(QObject* parent = nullptr) : QObject(parent) {}
  ~OrderedFocusTraversal() override;

  QQuickItem* group() const { return group_; }
  void setGroup(QQuickItem* group);
  // One step from the focused member; whether focus moved.
  Q_INVOKABLE bool step(bool forward);

 signals:
  void groupChanged();

 protected:
  // The window sees a key before the focused item's own tab handling does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow(QQuickWindow* window);
  QPointer<QQuickItem> group_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection windowChange_;
};

}  // namespace qirvo::screens
