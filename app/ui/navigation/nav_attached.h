// `Nav.navigator`: the nearest navigator above an item. A navigator view sets
// `Nav.provides` on itself; the lookup walks up the item's parents to the
// first that provides one (a mobile page with its own navigator view gets its
// own).
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class NavAttached : public QObject {
  Q_OBJECT
  Q_PROPERTY(qirvo::ui::Navigator* navigator READ navigator NOTIFY navigatorChanged)
  Q_PROPERTY(qirvo::ui::Navigator* provides READ provides WRITE setProvides NOTIFY providesChanged)
 public:
  explicit NavAttached(QObject* owner);

  Navigator* navigator() const;
  Navigator* provides() const { return provides_; }
  void setProvides(Navigator* navigator);

 signals:
  void navigatorChanged();
  void providesChanged();

 private:
  QPointer<Navigator> provides_;
};

class Nav : public QObject {
  Q_OBJECT
  QML_ATTACHED(qirvo::ui::NavAttached)
 public:
  static NavAttached* qmlAttachedProperties(QObject* object) { return new NavAttached(object); }
};

// The navigator nearest to a QML object (an item, or an object inside one).
Navigator* nearestNavigator(const QObject* object);
// The view context of a QML item: its nearest navigator, mounted while the item lives.
ViewContextPtr viewContextOf(QObject* item);

}  // namespace qirvo::ui
