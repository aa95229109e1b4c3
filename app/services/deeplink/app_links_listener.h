#pragma once
// The row of the one app-links listener, over the platform's channel of
// incoming links; disposing the container cancels its subscription.
#include <memory>

#include "app/account/app_links_listener.h"
#include "app/state/provider/provider.h"

namespace qirvo::services {

using account::AppLinksListener;

extern const state::Provider<std::shared_ptr<AppLinksListener>> appLinksListenerProvider;

}  // namespace qirvo::services
