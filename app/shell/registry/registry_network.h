// The system network row left to the container: the macOS DNS manager. Its
// queued tasks hold the manager itself, so a disposed manager lives on until
// its queue has drained.
#pragma once

#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::network {

class MacosDnsManager;

extern const state::Provider<std::shared_ptr<MacosDnsManager>> macosDnsManagerProvider;

}  // namespace qirvo::network
