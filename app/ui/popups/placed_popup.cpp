/*
 * Opens popups at a point the caller has worked out, and supplies the measurements for that. The
 * anchor's box and the popup's corner share the coordinates of the item that draws the nearest
 * navigator, so a point derived from one fits the other.
 */
#include "app/ui/popups/placed_popup.h"

#include <QQmlEngine>

#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/popup_box.h"

namespace qirvo::ui {

namespace {

// The item that draws the navigator nearest to the anchor.
const QQuickItem* navigatorViewOf(const QQuickItem* anchor) {
  // The search begins at the anchor itself and climbs its parents; passing false avoids creating
  // an attached object on items that have none.
  for (const QQuickItem* item = anchor; item; item = item->parentItem()) {
    auto* attached = qobject_cast<NavAttached*>(qmlAttachedPropertiesObject<Nav>(item, false));
    if (attached && attached->provides()) return item;
  }
  return nullptr;
}

}  // namespace

PlacedPopupRoute::PlacedPopupRoute(QUrl popup, QVariantMap properties, QPointF topLeft)
    : Route(popupRouteOptions(), std::move(popup), std::move(properties)), position_(topLeft) {}

bool anchorBoxInNavigatorView(const QQuickItem* anchor, QRectF& box, QSizeF& viewSize) {
  if (!anchor || anchor->width() <= 0 || anchor->height() <= 0) return false;
  const QQuickItem* view = navigatorViewOf(anchor);
  if (!view || view->width() <= 0 || view->height() <= 0) return false;
  // Both outputs are written only on success, so callers must not read them after false.
  box = anchor->mapRectToItem(view, QRectF(0, 0, anchor->width(), anchor->height()));
  viewSize = view->size();
  return true;
}

PlacedPopupRoute* openPlacedPopup(QQuickItem* anchor, const QUrl& popup, QVariantMap properties, QPointF topLeft) {
  // Checked before the route is allocated, so a failed open leaves no route behind.
  Navigator* navigator = anchor ? nearestNavigator(anchor) : nullptr;
  if (!navigator) return nullptr;
  auto* route = new PlacedPopupRoute(popup, std::move(properties), topLeft);
  navigator->push(route);
  return route;
}

}  // namespace qirvo::ui
