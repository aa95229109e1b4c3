// The start-up preload of the persisted stores: the user interface starts only
// once the stored settings, proxy selections, subscription and login state
// have been read (or failed to be).
#pragma once

#include <QCoroTask>

#include "app/state/provider/provider_container.h"

namespace qirvo::state {

QCoro::Task<void> preloadPersistedStores(ProviderContainer& container);

}  // namespace qirvo::state
