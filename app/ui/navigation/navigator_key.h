// The key the root view gives its navigator: code without a view reaches the
// navigator, and a context on it, through the key.
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "app/ui/view_context.h"

namespace qirvo::ui {

class Navigator;

class NavigatorKey : public QObject {
  Q_OBJECT
 public:
  // The navigator the key is given to, while it exists.
  Navigator* navigator() const;
  // A context on that navigator; none before a navigator took the key.
  ViewContextPtr currentContext() const;

 signals:
  void navigatorChanged();

 private:
  friend class Navigator;
  void attach(Navigator* navigator);
  void detach(Navigator* navigator);
  QPointer<Navigator> navigator_;
};

}  // namespace qirvo::ui
