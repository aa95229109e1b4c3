#pragma once
// The checks a pushed configuration must pass before the stand-in loads it:
// they catch what a real core would refuse or silently mis-route, so tests of
// the generator see the fault at setupConfig time.
#include <string>

#include "tools/standins/core/scenario.h"

namespace qirvo::standin {

// "" when the configuration passes; otherwise the first problem. An empty map
// passes (an empty model). homeDir (may be empty: no initClash yet) is where
// relative file provider paths are resolved.
std::string checkSetupConfig(const Json& config, const std::string& homeDir);

}  // namespace qirvo::standin
