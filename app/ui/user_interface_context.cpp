#include "app/ui/user_interface_context.h"

namespace qirvo::ui {

using state::Lifetime;
using state::Ref;

const state::Provider<std::shared_ptr<NavigatorHandle>> navigatorHandleProvider{
    "navigatorHandleProvider",
    [](Ref&) -> std::shared_ptr<NavigatorHandle> { return std::make_shared<DetachedNavigatorHandle>(); },
    Lifetime::keepAlive};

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
    [](Ref&) -> std::shared_ptr<DialogPresenter> { return std::make_shared<UnattachedDialogPresenter>(); },
    Lifetime::keepAlive};

const state::Provider<UiContext> uiContextProvider{
    "uiContextProvider",
    [](Ref& ref) {
      return UiContext{ref.watch(navigatorHandleProvider), ref.watch(dialogPresenterProvider),
                       ref.watch(dialogAvailabilityProvider)};
    },
    Lifetime::keepAlive};

}  // namespace qirvo::ui
