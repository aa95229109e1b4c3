/*
 * Creates the shared AppLinksListener on the platform's link channel; the dispose callback holds
 * it weakly, so it neither prolongs the listener's life nor cancels one already gone.
 */
#include "app/services/deeplink/app_links_listener.h"

#include "app/platform/app_links_channel.h"

namespace qirvo::services {

const state::Provider<std::shared_ptr<AppLinksListener>> appLinksListenerProvider{
    "appLinksListenerProvider",
    [](state::Ref& ref) {
      auto listener = std::make_shared<AppLinksListener>(platform::argumentAppLinksChannel());
      ref.onDispose([weak = std::weak_ptr<AppLinksListener>(listener)] {
        if (const auto held = weak.lock()) held->cancel();
      });
      return listener;
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
