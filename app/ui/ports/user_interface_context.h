// The UI context that services reach the user through, and its providers:
//
//   navigatorKeyProvider        the key the root view gives its navigator
//   navigatorHandleProvider     the handle on the navigator holding that key
//   navigatorAttachedProvider   false until the end of the first frame after its
//                               first read (uiFrameSchedulerProvider), then true
//                               for good
//   dialogAvailabilityProvider  derived from the attached flag
//   dialogPresenterProvider     the presenter on the key; it asks for the current
//                               availability whenever it is used
//   uiContextProvider           the three together, rebuilt when any changes
//
// All are kept alive for the life of the container.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/state/provider/provider.h"
#include "app/state/records/record.h"
#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/ports/navigator_key.h"
#include "app/ui/ports/navigator_handle.h"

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
  // Starts false and asks the UI's frame hook, once, to set it after the next frame.
  bool build() override;
  // Once attached, the navigator stays attached for the life of the container.
  void markAttached() { setState(true); }

 private:
  bool hooked_ = false;
};

extern const state::Provider<std::shared_ptr<NavigatorKey>> navigatorKeyProvider;
extern const state::Provider<std::shared_ptr<NavigatorHandle>> navigatorHandleProvider;
extern const state::NotifierProvider<NavigatorAttachedNotifier> navigatorAttachedProvider;
extern const state::Provider<DialogAvailability> dialogAvailabilityProvider;
extern const state::Provider<std::shared_ptr<DialogPresenter>> dialogPresenterProvider;
extern const state::Provider<UiContext> uiContextProvider;

}  // namespace qirvo::ui
