#include "app/state/derived/view_providers.h"

#include <cmath>

#include "app/state/models/runtime_app_state.h"

namespace qirvo::state {

ViewMode viewModeForWidth(double width) {
  if (std::isnan(width)) return ViewMode::desktop;
  if (width <= 600) return ViewMode::mobile;
  if (width <= 840) return ViewMode::laptop;
  return ViewMode::desktop;
}

const Provider<double> viewWidthProvider{"viewWidthProvider", [](Ref& ref) {
  return ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.viewSize.width; }));
}};

const Provider<double> contentWidthProvider{"contentWidthProvider", [](Ref& ref) {
  const double width = ref.watch(viewWidthProvider);
  return width - ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.sideWidth; }));
}};

const Provider<double> layoutChangeProvider{"layoutChangeProvider",
                                            [](Ref& ref) { return ref.watch(viewWidthProvider); }};

const Provider<ViewMode> viewModeProvider{"viewModeProvider",
                                          [](Ref& ref) { return viewModeForWidth(ref.watch(viewWidthProvider)); }};

const Provider<bool> isMobileViewProvider{
    "isMobileViewProvider", [](Ref& ref) { return ref.watch(viewModeProvider) == ViewMode::mobile; }};

const Provider<bool> isTVProvider{"isTVProvider", [](Ref&) { return false; }};

}  // namespace qirvo::state
