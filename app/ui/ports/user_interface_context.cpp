/*
 * Wires the UI context as a chain of providers that follow each other through watch(). The end of
 * a frame flips the attached flag, which changes the availability, which in turn rebuilds the
 * presenter and the UiContext that bundles them. The key sits at the root: the handle and the
 * presenter share the one instance the root view gives its navigator.
 */
#include "app/ui/ports/user_interface_context.h"

#include "app/shell/logging/app_logger.h"
#include "app/ui/ports/app_dialog_presenter.h"
#include "app/ui/ports/late_frame_scheduler.h"

namespace qirvo::ui {

using state::Lifetime;
using state::Ref;

const state::Provider<std::shared_ptr<NavigatorKey>> navigatorKeyProvider{
    "navigatorKeyProvider",
    [](Ref& ref) {
      ref.onDispose([] { shell::AppLogger::logInfo(QStringLiteral("NAV"), QStringLiteral("navigatorKey disposed")); });
      return std::make_shared<NavigatorKey>();
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<NavigatorHandle>> navigatorHandleProvider{
    "navigatorHandleProvider",
    [](Ref& ref) -> std::shared_ptr<NavigatorHandle> {
      return std::make_shared<RootNavigatorHandle>(ref.watch(navigatorKeyProvider));
    },
    Lifetime::keepAlive};

bool NavigatorAttachedNotifier::build() {
  // hooked_ belongs to the notifier, not to one build, so a second build() queues no second
  // callback.
  if (!std::exchange(hooked_, true)) {
    const Ref self = ref();
    // The callback can outlast the notifier's mounting, so the copied ref is asked before `this`
    // is touched.
    self.read(uiFrameSchedulerProvider)->addPostFrameCallback([self, this] {
      if (self.mounted()) markAttached();
    });
  }
  return false;
}

const state::NotifierProvider<NavigatorAttachedNotifier> navigatorAttachedProvider{"navigatorAttachedProvider",
                                                                                    Lifetime::keepAlive};

const state::Provider<DialogAvailability> dialogAvailabilityProvider{
    "dialogAvailabilityProvider",
    [](Ref& ref) {
      return ref.watch(navigatorAttachedProvider) ? DialogAvailability::availableNow()
                                                  : DialogAvailability::notAttached();
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<DialogPresenter>> dialogPresenterProvider{
    "dialogPresenterProvider",
    [](Ref& ref) -> std::shared_ptr<DialogPresenter> {
      // The availability is read when the presenter is used, not kept from
      // now: a presenter taken before the first frame must not refuse for good.
      ref.watch(dialogAvailabilityProvider);
      // The lambda keeps its own ref. Once that is unmounted the test stops at mounted() and
      // answers false, without reading a provider.
      return std::make_shared<AppDialogPresenter>(ref.watch(navigatorKeyProvider), [ref] {
        return ref.mounted() && ref.read(dialogAvailabilityProvider).available;
      });
    },
    Lifetime::keepAlive};

const state::Provider<UiContext> uiContextProvider{
    "uiContextProvider",
    [](Ref& ref) {
      return UiContext{ref.watch(navigatorHandleProvider), ref.watch(dialogPresenterProvider),
                       ref.watch(dialogAvailabilityProvider)};
    },
    Lifetime::keepAlive};

}  // namespace qirvo::ui
