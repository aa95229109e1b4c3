// The destinations of the home page and which one is current, for the bar and
// the rail. Rebuilt when the page label, the view width or the settings that
// hide destinations change; page changes go to the runtime state.
//
//   const NavigationState& nav = ref.watch(navigationControllerProvider);
//   ref.readNotifier(navigationControllerProvider)->toPage(PageLabel::me);
#pragma once

#include <QUrl>
#include <span>

#include "app/state/models/navigation_state.h"
#include "app/state/provider/provider.h"

namespace qirvo::ui {

// The five destinations, in their fixed order, with both layout modes.
std::span<const state::NavigationItem> allDestinations();
// The view of a destination's page until its subsystem supplies one.
QUrl destinationPage(state::PageLabel label);

class NavigationController : public state::Notifier<state::NavigationState> {
 public:
  state::NavigationState build() override;
  void toPage(state::PageLabel label);
};

extern const state::NotifierProvider<NavigationController> navigationControllerProvider;

}  // namespace qirvo::ui
