#include "app/ui/navigation/navigator_context.h"

#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/navigator_key.h"

namespace qirvo::ui {

Navigator* NavigatorKey::navigator() const { return navigator_.data(); }

ViewContextPtr NavigatorKey::currentContext() const {
  if (!navigator_) return nullptr;
  return std::make_shared<NavigatorViewContext>(navigator_.data());
}

void NavigatorKey::attach(Navigator* navigator) {
  navigator_ = navigator;
  emit navigatorChanged();
}

void NavigatorKey::detach(Navigator* navigator) {
  if (navigator_ != navigator) return;
  navigator_ = nullptr;
  emit navigatorChanged();
}

NavigatorViewContext::NavigatorViewContext(Navigator* navigator, QObject* anchor, Route* route)
    : navigator_(navigator), anchor_(anchor ? anchor : navigator), route_(route), hasRoute_(route != nullptr) {}

bool NavigatorViewContext::mounted() const {
  if (!navigator_ || !anchor_) return false;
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
  auto* r = new Route(appDialogOptions(route), std::move(content.component), std::move(content.properties));
  auto result = navigator->push(r);
  co_return co_await result;
}

QCoro::Task<std::optional<QVariant>> NavigatorViewContext::pushBuiltDialog(DialogBuilder builder, DialogRoute route) {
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
    if (navigator && pushed) navigator->remove(pushed);
    throw;
  }
  if (!pushed) co_return co_await result;
  pushed->setContent(std::move(content.component), std::move(content.properties));
  co_return co_await result;
}

}  // namespace qirvo::ui

namespace qirvo::ui {

state::ProviderContainer* NavigatorViewContext::providerContainer() const {
  const QObject* near[] = {anchor_.data(), navigator_.data()};
  for (const QObject* o : near) {
    if (!o) continue;
    if (state::ProviderScope* scope = state::ProviderScope::of(o)) return &scope->container();
  }
  return nullptr;
}

}  // namespace qirvo::ui
