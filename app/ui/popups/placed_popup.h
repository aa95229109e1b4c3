// A popup route whose caller decides where it goes: its top-left corner sits
// at the point given, in the coordinates of the navigator's view, as it is
// (the anchored popup box places by its own rule instead). The route view
// reads the place through placementFor, as for every popup.
//
//   QRectF chip; QSizeF view;
//   if (anchorBoxInNavigatorView(chipItem, chip, view))
//     auto* route = openPlacedPopup(chipItem, menuUrl, {{"menuWidth", 126}}, QPointF(x, y));
#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>

#include "app/ui/navigation/route.h"

namespace qirvo::ui {

class PlacedPopupRoute final : public Route {
  Q_OBJECT
  Q_PROPERTY(QPointF position READ position CONSTANT)
 public:
  PlacedPopupRoute(QUrl popup, QVariantMap properties, QPointF topLeft);
  QPointF position() const { return position_; }
  Q_INVOKABLE QPointF placementFor(QPointF position, QSizeF /*popupSize*/, QSizeF /*viewSize*/) const {
    return position;
  }

 private:
  QPointF position_;
};

// The anchor's box in the view of its nearest navigator, and that view's size;
// false while either has not been laid out.
bool anchorBoxInNavigatorView(const QQuickItem* anchor, QRectF& box, QSizeF& viewSize);

// Pushes the popup on the anchor's nearest navigator with its top-left corner
// at topLeft of that navigator's view; none without a navigator.
PlacedPopupRoute* openPlacedPopup(QQuickItem* anchor, const QUrl& popup, QVariantMap properties, QPointF topLeft);

}  // namespace qirvo::ui
