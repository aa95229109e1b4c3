// The view context of the navigator layer: a place under a navigator (the
// navigator itself, a route, an item of a page). It stays mounted while that
// place exists and, for a route, while the route is on the stack.
#pragma once

#include <QColor>
#include <QPointer>

#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::ui {

class NavigatorViewContext final : public ViewContext {
 public:
  // anchor: the item or route the context belongs to (the navigator when none).
  NavigatorViewContext(Navigator* navigator, QObject* anchor = nullptr, Route* route = nullptr);

  bool mounted() const override;
  AppMessageOverlay* messageOverlay() const override;
  QCoro::Task<std::optional<QVariant>> pushDialog(DialogContent content, DialogRoute route) override;
  // The container of the QML engine the anchor (or the navigator) lives in.
  state::ProviderContainer* providerContainer() const override;

  Navigator* navigator() const { return navigator_; }
  QObject* anchor() const { return anchor_; }

  // Pushes the dialog route, then builds its content with the dialog's own context.
  QCoro::Task<std::optional<QVariant>> pushBuiltDialog(DialogBuilder builder, DialogRoute route) override;

 private:
  QPointer<Navigator> navigator_;
  QPointer<QObject> anchor_;
  QPointer<Route> route_;
  bool hasRoute_;
};

// How every dialog of the app is drawn: black barrier at alpha 97, "Dismiss",
// blur behind, 150 ms in and 75 ms out.
RouteOptions appDialogOptions(DialogRoute route);
inline constexpr int kDialogBarrierAlpha = 97;

}  // namespace qirvo::ui
