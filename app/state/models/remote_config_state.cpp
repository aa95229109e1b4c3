#include "app/state/models/remote_config_state.h"

#include "app/state/models/builtin_defaults.h"

namespace qirvo::state {

std::string RemoteConfigState::defaultConnectivityCheckUrl() { return std::string(defaults::kTestUrl); }

}  // namespace qirvo::state
