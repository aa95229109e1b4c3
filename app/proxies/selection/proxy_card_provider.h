// The container's proxy card selection: the store, the dialogs, the keyed
// debouncer of the core events and the core's proxy change.
#pragma once

#include <memory>

#include "app/proxies/selection/proxy_card_selection.h"
#include "app/state/provider/provider.h"

namespace qirvo::proxies {

extern const state::Provider<std::shared_ptr<ProxyCard>> proxyCardProvider;

}  // namespace qirvo::proxies
