#include "app/services/deeplink/app_links_listener.h"

#include "app/shell/container/unprovided.h"

namespace qirvo::services {

AppLinksListener::~AppLinksListener() = default;

const state::Provider<std::shared_ptr<AppLinksListener>> appLinksListenerProvider =
    shell::unprovidedRow<AppLinksListener>("appLinksListenerProvider");

}  // namespace qirvo::services
