#include "app/state/stores/flag_notifiers.h"

namespace qirvo::state {

std::string QueryNotifier::build() {
  const QueryTag tag = tag_;
  return ref().watch(runtimeAppStateProvider.select([tag](const AppState& s) {
    const std::string* text = s.queryMap.find(tag);
    return text ? *text : std::string();
  }));
}

}  // namespace qirvo::state
