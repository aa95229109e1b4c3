// A small popup opened next to an anchor (a menu next to its button). The
// controller holds the open flag and the popup's observable position; the
// route draws the popup there and follows it when the anchor moves.
//
// Positions are in the window's coordinates: the anchor's top-left corner plus
// the offset of the last open. The popup's top-right corner sits at the
// position moved by (48, -8), kept inside the window.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/timers/frame_scheduler.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::ui {

// The current time in milliseconds since the epoch and 8 random letters a-z.
QString uniqueTimeKey();

// The route of a popup: no barrier colour or blur, dismissed by a tap outside,
// 200 ms in, 150 ms out; a fresh key each time.
RouteOptions popupRouteOptions();

// Where the popup's top-left corner goes for the point: the point + (48, -8)
// is its top-right corner; then moved inside the window (its top-left corner
// wins when the popup is larger than the window).
QPointF popupBoxPlacement(QPointF point, QSizeF popupSize, QSizeF windowSize);
inline constexpr QPointF kPopupCornerOffset{48, -8};

// The route of one open popup; its position follows the controller's.
class PopupBoxRoute final : public Route {
  Q_OBJECT
  Q_PROPERTY(QPointF position READ position NOTIFY positionChanged)
 public:
  PopupBoxRoute(QUrl popup, QVariantMap properties, QPointF position);
  QPointF position() const { return position_; }
  void setPosition(QPointF p);
  // popupBoxPlacement for views (they pass the position so their binding follows it).
  Q_INVOKABLE QPointF placementFor(QPointF position, QSizeF popupSize, QSizeF windowSize) const {
    return popupBoxPlacement(position, popupSize, windowSize);
  }

 signals:
  void positionChanged();

 private:
  QPointF position_;
};

class PopupBoxController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
  Q_PROPERTY(QPointF position READ position NOTIFY positionChanged)
  Q_PROPERTY(QQuickItem* anchor READ anchor WRITE setAnchor NOTIFY anchorChanged)
  Q_PROPERTY(QUrl popup READ popup WRITE setPopup NOTIFY popupChanged)

 public:
  // Where the anchor's top-left corner is in the window; none while it is
  // not laid out. The default reads the anchor item.
  using AnchorPosition = std::function<std::optional<QPointF>()>;

  explicit PopupBoxController(QObject* parent = nullptr);
  ~PopupBoxController() override;

  // Tests and items without a window give these; the QML item uses the
  // anchor's window and its nearest navigator.
  void setAnchorPosition(AnchorPosition position) { anchorPosition_ = std::move(position); }
  void setFrameScheduler(shell::FrameScheduler* scheduler) { frames_ = scheduler; }
  void setNavigator(Navigator* navigator) { navigator_ = navigator; }

  bool isOpen() const { return open_; }
  QPointF position() const { return position_; }
  QPointF extraOffset() const { return extraOffset_; }
  QQuickItem* anchor() const { return anchor_; }
  void setAnchor(QQuickItem* anchor);
  QUrl popup() const { return popup_; }
  void setPopup(const QUrl& popup);

  // Pushes a popup route on the navigator; the flag clears when it closes.
  Q_INVOKABLE void open(QPointF extraOffset = {});
  // The anchor was laid out again: while open, the position follows after the frame.
  Q_INVOKABLE void anchorLaidOut();
  // Takes the anchor's current place; nothing without an anchor position.
  void updatePosition();

 signals:
  void isOpenChanged();
  void positionChanged();
  void anchorChanged();
  void popupChanged();

 private:
  std::optional<QPointF> currentAnchorPosition() const;
  Navigator* navigatorForOpen() const;
  static QCoro::Task<void> closedWhenDone(QPointer<PopupBoxController> self, std::shared_ptr<bool> alive,
                                          async::Future<Route::Result> result);

  AnchorPosition anchorPosition_;
  shell::FrameScheduler* frames_ = nullptr;
  QPointer<Navigator> navigator_;
  QPointer<QQuickItem> anchor_;
  QUrl popup_;
  bool open_ = false;
  QPointF position_;
  QPointF extraOffset_;
  std::vector<QPointer<PopupBoxRoute>> routes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::ui
