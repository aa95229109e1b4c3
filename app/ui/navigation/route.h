// A route on a navigator: one page, dialog, popup or sheet, with how it is
// drawn (barrier, blur, transition times) and its result. Every route
// completes once: with the value it was popped with, or with none when it was
// dismissed, removed, replaced or its navigator went away.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "app/state/async/completer.h"

namespace qirvo::ui {

class Navigator;

class RouteKinds : public QObject {
  Q_OBJECT
 public:
  enum Kind {
    Page,         // covers what is below it
    Dialog,       // modal, centred, over a barrier
    Popup,        // anchored to a point, the page below stays visible
    SideSheet,    // slides in from the side
    BottomSheet,  // slides up from the bottom
  };
  Q_ENUM(Kind)
};
using RouteKind = RouteKinds::Kind;

struct RouteOptions {
  RouteKind kind = RouteKind::Page;
  QString key{};                      // empty: the navigator gives one
  QColor barrierColor = Qt::transparent;
  bool barrierDismissible = false;    // a tap on the barrier closes it with none
  QString barrierLabel{};
  bool blur = false;                  // what lies below is blurred
  bool canPop = true;                 // back and Escape may close it
  int enterDuration = 300;            // ms
  int exitDuration = 300;             // ms
  double maxWidth = 0;                // a side or bottom sheet's width limit; 0: none
};

class Route : public QObject {
  Q_OBJECT
  Q_PROPERTY(qirvo::ui::RouteKinds::Kind kind READ kind CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(QColor barrierColor READ barrierColor CONSTANT)
  Q_PROPERTY(bool barrierDismissible READ barrierDismissible CONSTANT)
  Q_PROPERTY(QString barrierLabel READ barrierLabel CONSTANT)
  Q_PROPERTY(bool blur READ blur CONSTANT)
  Q_PROPERTY(bool canPop READ canPop CONSTANT)
  Q_PROPERTY(int enterDuration READ enterDuration CONSTANT)
  Q_PROPERTY(int exitDuration READ exitDuration CONSTANT)
  Q_PROPERTY(double maxWidth READ maxWidth CONSTANT)
  Q_PROPERTY(QUrl component READ component NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap properties READ properties NOTIFY contentChanged)
  Q_PROPERTY(bool leaving READ leaving NOTIFY leavingChanged)
  Q_PROPERTY(qirvo::ui::Navigator* navigator READ navigator CONSTANT)

 public:
  using Result = std::optional<QVariant>;

  Route(RouteOptions options, QUrl component, QVariantMap properties = {});
  ~Route() override;

  RouteKind kind() const { return options_.kind; }
  const QString& key() const { return options_.key; }
  QColor barrierColor() const { return options_.barrierColor; }
  bool barrierDismissible() const { return options_.barrierDismissible; }
  QString barrierLabel() const { return options_.barrierLabel; }
  bool blur() const { return options_.blur; }
  bool canPop() const { return options_.canPop; }
  int enterDuration() const { return options_.enterDuration; }
  int exitDuration() const { return options_.exitDuration; }
  double maxWidth() const { return options_.maxWidth; }
  QUrl component() const { return component_; }
  QVariantMap properties() const { return properties_; }
  bool leaving() const { return leaving_; }
  Navigator* navigator() const { return navigator_; }
  bool completed() const { return completed_; }
  // On the navigator's stack (pushed, not yet popped, removed or replaced).
  bool isActive() const { return navigator_ && !leaving_; }

  // The value the route completes with; awaitable any number of times.
  async::Future<Result> result() const { return completer_.future(); }

  // The route's own content closes it with a value (undefined: none).
  Q_INVOKABLE void close(const QVariant& value = QVariant());
  // A tap on the barrier: closes it with none when the barrier is dismissible.
  Q_INVOKABLE void barrierTapped();
  // The view could not load the route's content (or a part of it): logs one
  // error line and takes the route off its navigator with no result, so no
  // empty barrier is left holding the window.
  Q_INVOKABLE void contentFailed(const QUrl& source, const QString& error);

 // A dialog's content is built once its route (and so its context) exists.
  void setContent(QUrl component, QVariantMap properties);

 signals:
  void leavingChanged();
  void contentChanged();

 private:
  friend class Navigator;
  void attach(Navigator* navigator, QString key);
  void complete(Result value);
  void setLeaving();

  RouteOptions options_;
  QUrl component_;
  QVariantMap properties_;
  Navigator* navigator_ = nullptr;
  bool leaving_ = false;
  bool completed_ = false;
  async::Completer<Result> completer_;
};

// The embedded web login page; the root draws the interface at full scale
// while one is open.
class WebLoginRoute : public Route {
  Q_OBJECT
 public:
  WebLoginRoute(QUrl component, QVariantMap properties = {});
};

}  // namespace qirvo::ui
