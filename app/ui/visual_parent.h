#pragma once
// The object a view sits in: an item's visual parent when it has one (a
// delegate or a popup's content), else its object parent. Lookups of an
// attached property up the view tree walk this.
#include <QObject>
#include <QQuickItem>

namespace qirvo::ui {

inline const QObject* visualParentOf(const QObject* object) {
  if (const auto* item = qobject_cast<const QQuickItem*>(object))
    if (QQuickItem* parent = item->parentItem()) return parent;
  return object->parent();
}

}  // namespace qirvo::ui
