// The UI context that services reach the user through, and its providers:
//
//   navigatorHandleProvider     the root navigator's handle (the shell overrides
//                               it; by default a detached one)
//   navigatorAttachedProvider   false until the end of the first frame after its
//                               first read, then true for good (the shell calls
//                               markAttached from its post-frame hook)
//   dialogAvailabilityProvider  derived from the attached flag
//   dialogPresenterProvider     the presenter (the shell overrides it; by default
//                               one that drops every request with a warning)
//   uiContextProvider           the three together, rebuilt when any changes
//
// All are kept alive for the life of the container.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/state/provider/provider.h"
#include "app/state/records/record.h"
#include "app/ui/dialog_presenter.h"
#include "app/ui/navigator_handle.h"

namespace qirvo::ui {

struct DialogAvailability {
  bool available = false;
  std::optional<std::string> reason;
  QIRVO_RECORD(DialogAvailability, available, reason)

  static DialogAvailability availableNow() { return {true, std::nullopt}; }
  static DialogAvailability notAttached() { return {false, "navigator not attached yet"}; }
};

struct UiContext {
  std::shared_ptr<NavigatorHandle> navigator;
  std::shared_ptr<DialogPresenter> presenter;
  DialogAvailability availability;
  bool operator==(const UiContext&) const = default;
};

class NavigatorAttachedNotifier : public state::Notifier<bool> {
 public:
  bool build() override { return false; }
  // Once attached, the navigator stays attached for the life of the container.
  void markAttached() { setState(true); }
};

extern const state::Provider<std::shared_ptr<NavigatorHandle>> navigatorHandleProvider;
extern const state::NotifierProvider<NavigatorAttachedNotifier> navigatorAttachedProvider;
extern const state::Provider<DialogAvailability> dialogAvailabilityProvider;
extern const state::Provider<std::shared_ptr<DialogPresenter>> dialogPresenterProvider;
extern const state::Provider<UiContext> uiContextProvider;

}  // namespace qirvo::ui
