/*
 * Opens dialogs from a place under a navigator and answers whether that place still exists.
 * Navigator, anchor and route are held weakly, so a context may outlive them. The two dialog paths
 * differ in order: pushDialog resolves the component and then pushes, while pushBuiltDialog pushes
 * an empty route first and fills it after the builder has run.
 */
#include "app/ui/navigation/navigator_context.h"

#include "app/state/provider/provider_bridge.h"
#include "app/ui/dialogs/dialog_registry.h"
#include "app/ui/ports/navigator_key.h"

namespace qirvo::ui {

NavigatorViewContext::NavigatorViewContext(Navigator* navigator, QObject* anchor, Route* route)
    : navigator_(navigator), anchor_(anchor ? anchor : navigator), route_(route), hasRoute_(route != nullptr) {}

bool NavigatorViewContext::mounted() const {
  if (!navigator_ || !anchor_) return false;
  // A destroyed route reads as null, just like one never given; hasRoute_ tells the two apart.
  return !hasRoute_ || (route_ && route_->isActive());
}

AppMessageOverlay* NavigatorViewContext::messageOverlay() const {
  return navigator_ ? navigator_->messageOverlay() : nullptr;
}

RouteOptions appDialogOptions(DialogRoute route) {
  return RouteOptions{.kind = RouteKind::Dialog,
                      .key = {},
                      .barrierColor = QColor(0, 0, 0, kDialogBarrierAlpha),
                      .barrierDismissible = route.barrierDismissible,
                      .barrierLabel = QStringLiteral("Dismiss"),
                      .blur = true,
                      .canPop = route.canPop,
                      .enterDuration = 150,
                      .exitDuration = 75};
}

QCoro::Task<std::optional<QVariant>> NavigatorViewContext::pushDialog(DialogContent content, DialogRoute route) {
  QPointer<Navigator> navigator = navigator_;
  if (!mounted()) co_return std::nullopt;
  // Resolved before the push, so an unknown key opens nothing and gives none.
  std::optional<QUrl> component = resolveDialogComponent(content.key);
  if (!component) co_return std::nullopt;
  auto* r = new Route(appDialogOptions(route), std::move(*component), std::move(content.properties));
  auto result = navigator->push(r);
  co_return co_await result;
}

QCoro::Task<std::optional<QVariant>> NavigatorViewContext::pushBuiltDialog(DialogBuilder builder, DialogRoute route) {
  // The builder may run code that destroys this context, so the steps after it use this local copy
  // and no members.
  QPointer<Navigator> navigator = navigator_;
  if (!mounted()) co_return std::nullopt;
  auto* r = new Route(appDialogOptions(route), QUrl());
  NavigatorViewContext own(navigator, r, r);
  auto result = navigator->push(r);
  // The builder sees its route mounted; when it fails, the empty dialog it was
  // to fill leaves again before the failure goes on.
  QPointer<Route> pushed = r;
  DialogContent content;
  try {
    content = builder(own);
  } catch (...) {
    // Unlike a pop, remove takes this very route, even if the builder has opened another above it.
    if (navigator && pushed) navigator->remove(pushed);
    throw;
  }
  if (!pushed) co_return co_await result;
  std::optional<QUrl> component = resolveDialogComponent(content.key);
  if (!component) {
    // Nothing to draw: the empty route leaves at once instead of holding its barrier.
    if (navigator) navigator->remove(pushed);
    co_return co_await result;
  }
  pushed->setContent(std::move(*component), std::move(content.properties));
  co_return co_await result;
}

}  // namespace qirvo::ui

namespace qirvo::ui {

state::ProviderContainer* NavigatorViewContext::providerContainer() const {
  // The anchor is the closer place and is asked first; the navigator serves when the anchor is
  // gone or has no scope.
  const QObject* near[] = {anchor_.data(), navigator_.data()};
  for (const QObject* o : near) {
    if (!o) continue;
    if (state::ProviderScope* scope = state::ProviderScope::of(o)) return &scope->container();
  }
  return nullptr;
}

}  // namespace qirvo::ui
