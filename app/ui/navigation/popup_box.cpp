/*
 * Opens popups as routes on a navigator and keeps them placed at their anchor. Opening reads the
 * anchor's position, pushes a route with it and starts a task that clears the open flag when the
 * result arrives. Layout changes while open read the position again and pass it to the listed
 * routes. The shared alive flag stops pending tasks and callbacks once the controller is
 * destroyed.
 */
#include "app/ui/navigation/popup_box.h"

#include <QDateTime>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <algorithm>

#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/nav_attached.h"

namespace qirvo::ui {

QString uniqueTimeKey() {
  QString key = QString::number(QDateTime::currentMSecsSinceEpoch());
  // Two keys made in the same millisecond share the number; the random letters tell them apart.
  for (int i = 0; i < 8; ++i) key += QChar('a' + static_cast<char>(QRandomGenerator::global()->bounded(26)));
  return key;
}

QPointF popupBoxPlacement(QPointF point, QSizeF popupSize, QSizeF windowSize) {
  const QPointF corner = point + kPopupCornerOffset;
  // The popup's top right corner goes here. With the corner at (300, 580), a 200 by 100 popup in
  // an 800 by 600 window lands at (100, 500): y is held back so the bottom edge stays inside.
  const qreal maxX = std::max<qreal>(0, windowSize.width() - popupSize.width());
  // A popup larger than the window would make the limit negative, and clamp needs its upper bound
  // not below the lower; at 0 it sits at the top or left edge.
  const qreal maxY = std::max<qreal>(0, windowSize.height() - popupSize.height());
  return {std::clamp<qreal>(corner.x() - popupSize.width(), 0, maxX), std::clamp<qreal>(corner.y(), 0, maxY)};
}

RouteOptions popupRouteOptions() {
  return RouteOptions{.kind = RouteKind::Popup,
                      .key = uniqueTimeKey(),
                      .barrierColor = Qt::transparent,
                      .barrierDismissible = true,
                      .barrierLabel = QStringLiteral("Dismiss"),
                      .blur = false,
                      .canPop = true,
                      .enterDuration = 200,
                      .exitDuration = 150};
}

PopupBoxRoute::PopupBoxRoute(QUrl popup, QVariantMap properties, QPointF position)
    : Route(popupRouteOptions(), std::move(popup), std::move(properties)), position_(position) {}

void PopupBoxRoute::setPosition(QPointF p) {
  if (p == position_) return;
  position_ = p;
  emit positionChanged();
}

PopupBoxController::PopupBoxController(QObject* parent) : QObject(parent) {}

// The flag goes down first, so a result completed by the removals below leaves this half-destroyed
// object alone.
PopupBoxController::~PopupBoxController() {
  *alive_ = false;
  // A popup drawn for an anchor that is gone (a recycled list row) would float
  // where the row used to be: its routes leave with it.
  for (const QPointer<PopupBoxRoute>& r : std::exchange(routes_, {}))
    if (r && r->isActive()) r->navigator()->remove(r);
}

void PopupBoxController::setAnchor(QQuickItem* anchor) {
  if (anchor_ == anchor) return;
  anchor_ = anchor;
  emit anchorChanged();
}

void PopupBoxController::setPopup(const QUrl& popup) {
  if (popup_ == popup) return;
  popup_ = popup;
  emit popupChanged();
}

std::optional<QPointF> PopupBoxController::currentAnchorPosition() const {
  if (anchorPosition_) return anchorPosition_();
  // An anchor without a window or width has no usable place yet; updatePosition then keeps the
  // last position.
  if (!anchor_ || !anchor_->window() || anchor_->width() <= 0) return std::nullopt;
  return anchor_->mapToScene(QPointF(0, 0));
}

void PopupBoxController::updatePosition() {
  const std::optional<QPointF> at = currentAnchorPosition();
  if (!at) return;
  const QPointF next = *at + extraOffset_;
  if (next == position_) return;
  position_ = next;
  for (const auto& r : routes_)
    if (r) r->setPosition(position_);
  emit positionChanged();
}

Navigator* PopupBoxController::navigatorForOpen() const {
  // A navigator set on the controller wins over the one found from the anchor.
  if (navigator_) return navigator_;
  return anchor_ ? nearestNavigator(anchor_) : nearestNavigator(this);
}

QCoro::Task<void> PopupBoxController::closedWhenDone(QPointer<PopupBoxController> self, std::shared_ptr<bool> alive,
                                                    async::Future<Route::Result> result) {
  co_await result;
  // The controller may have been destroyed during the wait, which is why it is passed in weakly
  // and checked before use.
  if (!*alive || !self) co_return;
  std::erase_if(self->routes_, [](const QPointer<PopupBoxRoute>& r) { return !r || !r->isActive(); });
  if (std::exchange(self->open_, false)) emit self->isOpenChanged();
}

void PopupBoxController::open(QPointF extraOffset) {
  Navigator* navigator = navigatorForOpen();
  if (!navigator) return;
  extraOffset_ = extraOffset;
  updatePosition();
  // A second open while one popup is still up pushes another route but emits no second change.
  if (!std::exchange(open_, true)) emit isOpenChanged();
  auto* route = new PopupBoxRoute(popup_, {}, position_);
  routes_.push_back(route);
  auto result = navigator->push(route);
  // The flag clears when this popup's result arrives (the popup closed).
  async::spawnGuarded(closedWhenDone(this, alive_, std::move(result)), "PopupBox.open");
}

void PopupBoxController::anchorLaidOut() {
  if (!open_) return;
  auto step = [self = QPointer<PopupBoxController>(this), alive = alive_] {
    // The popup may have closed before the frame ended, so the open flag is tested again.
    if (*alive && self && self->open_) self->updatePosition();
  };
  if (frames_) {
    frames_->addPostFrameCallback(step);
  } else if (anchor_ && anchor_->window()) {
    connect(anchor_->window(), &QQuickWindow::afterFrameEnd, this, step, Qt::SingleShotConnection);
    // An idle window draws no frame, and the single-shot connection would wait; this asks for one.
    anchor_->window()->update();
  }
}

}  // namespace qirvo::ui
