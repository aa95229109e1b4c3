// The key the root view gives its navigator: code without a view reaches the
// navigator, and a context on it, through the key.
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

// The root navigator's handle for code without a view of its own. The key
// knows the navigator that took it only through Target, so code below the
// views can hold it.
class NavigatorKey : public QObject {
  Q_OBJECT
 public:
  // What the key needs of the navigator that takes it.
  class Target {
   public:
    virtual ViewContextPtr rootContext() = 0;
    virtual bool canPop() const = 0;
    virtual void popTop() = 0;

   protected:
    ~Target() = default;
  };

  // The navigator the key is given to, while it exists.
  QObject* navigatorObject() const { return object_.data(); }
  Target* target() const { return object_ ? target_ : nullptr; }
  // A context on that navigator; none before a navigator took the key.
  ViewContextPtr currentContext() const {
    Target* t = target();
    return t ? t->rootContext() : nullptr;
  }

  void attach(QObject* object, Target* target) {
    object_ = object;
    target_ = target;
    emit navigatorChanged();
  }
  void detach(QObject* object) {
    if (object_ != object) return;
    object_ = nullptr;
    target_ = nullptr;
    emit navigatorChanged();
  }

 signals:
  void navigatorChanged();

 private:
  QPointer<QObject> object_;
  Target* target_ = nullptr;
};

}  // namespace qirvo::ui
