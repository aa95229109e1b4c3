#include "app/services/deeplink/app_links_listener.h"

namespace qirvo::services {

AppLinksListener::~AppLinksListener() = default;

const state::Provider<std::shared_ptr<AppLinksListener>> appLinksListenerProvider{
    "appLinksListenerProvider",
    [](state::Ref&) -> std::shared_ptr<AppLinksListener> {
      throw state::StateError::requestedBeforeInitialization("appLinksListenerProvider");
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
