/*
 * Answers whether an object lies in sheet content by walking from the object itself up its visual
 * parents until one carries a set mark.
 */
#include "app/ui/sheets/sheet_container.h"

#include <QQmlEngine>
#include <QQuickItem>

#include "app/ui/visual_parent.h"

namespace qirvo::ui {

SheetContainerAttached::SheetContainerAttached(QObject* owner) : QObject(owner) {
  if (auto* item = qobject_cast<QQuickItem*>(owner))
    connect(item, &QQuickItem::parentChanged, this, &SheetContainerAttached::inSheetChanged);
}

void SheetContainerAttached::setMarks(bool marks) {
  if (marks_ == marks) return;
  marks_ = marks;
  emit marksChanged();
  emit inSheetChanged();
}

bool SheetContainerAttached::inSheet() const { return isInSheet(parent()); }

bool isInSheet(const QObject* object) {
  for (const QObject* o = object; o; o = visualParentOf(o)) {
    // Passing false looks up an existing attached object without creating one on every ancestor
    // passed.
    auto* attached = qobject_cast<SheetContainerAttached*>(qmlAttachedPropertiesObject<SheetContainer>(o, false));
    if (attached && attached->marks()) return true;
  }
  return false;
}

}  // namespace qirvo::ui
