#include "app/state/models/app_state.h"

namespace qirvo::state {

TrafficSamples makeTrafficSamples(std::int64_t capacity, std::vector<Traffic> items) {
  return TrafficSamples::make(capacity, std::move(items));
}

AppState initialAppState(bool isService, std::int64_t osMajorVersion) {
  AppState s;
  s.isService = isService;
  s.version = osMajorVersion;
  return s;
}

}  // namespace qirvo::state
