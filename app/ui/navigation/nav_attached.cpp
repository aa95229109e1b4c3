/*
 * Finds the navigator for a QML object by walking up from the object itself to the first attached
 * Nav whose provides is not null, and builds view contexts on the result.
 */
#include "app/ui/navigation/nav_attached.h"

#include <QQmlEngine>
#include <QQuickItem>

#include "app/ui/navigation/navigator_context.h"
#include "app/ui/visual_parent.h"

namespace qirvo::ui {

NavAttached::NavAttached(QObject* owner) : QObject(owner) {
  if (auto* item = qobject_cast<QQuickItem*>(owner))
    connect(item, &QQuickItem::parentChanged, this, &NavAttached::navigatorChanged);
}

Navigator* NavAttached::navigator() const { return nearestNavigator(parent()); }

void NavAttached::setProvides(Navigator* navigator) {
  if (provides_ == navigator) return;
  provides_ = navigator;
  emit providesChanged();
  // The lookup starts at the owner, so what this item provides is also its own nearest navigator.
  emit navigatorChanged();
}

Navigator* nearestNavigator(const QObject* object) {
  for (const QObject* o = object; o; o = visualParentOf(o)) {
    // False means look up without creating: the walk adds no attached objects.
    auto* attached = qobject_cast<NavAttached*>(qmlAttachedPropertiesObject<Nav>(o, false));
    if (attached && attached->provides()) return attached->provides();
  }
  return nullptr;
}

ViewContextPtr viewContextOf(QObject* item) {
  Navigator* navigator = nearestNavigator(item);
  if (!navigator) return nullptr;
  return std::make_shared<NavigatorViewContext>(navigator, item);
}

}  // namespace qirvo::ui
