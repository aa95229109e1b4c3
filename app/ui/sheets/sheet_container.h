// `SheetContainer`: marks an item's subtree as sheet content. The sheet body
// sets `SheetContainer.marks: true` on itself; any item below reads
// `SheetContainer.inSheet` (the lookup walks up the item's parents).
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qirvo::ui {

class SheetContainerAttached : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool marks READ marks WRITE setMarks NOTIFY marksChanged)
  Q_PROPERTY(bool inSheet READ inSheet NOTIFY inSheetChanged)
 public:
  explicit SheetContainerAttached(QObject* owner);

  bool marks() const { return marks_; }
  void setMarks(bool marks);
  bool inSheet() const;

 signals:
  void marksChanged();
  void inSheetChanged();

 private:
  bool marks_ = false;
};

class SheetContainer : public QObject {
  Q_OBJECT
  QML_ATTACHED(qirvo::ui::SheetContainerAttached)
 public:
  static SheetContainerAttached* qmlAttachedProperties(QObject* object) { return new SheetContainerAttached(object); }
};

// Whether a QML object (an item, or an object inside one) is sheet content.
bool isInSheet(const QObject* object);

}  // namespace qirvo::ui
