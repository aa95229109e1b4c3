// The chosen proxy of each group, the groups shown unfolded and the group last
// shown; persisted under "proxy_selection".
#pragma once

#include <optional>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::state {

// JSON {"selectedMap": {...}, "unfoldSet": [...], "currentGroupName": ...};
// every map value and list element must be a text.
struct ProxySelectionState {
  records::Map<std::string, std::string> selectedMap;
  records::Set<std::string> unfoldSet;
  std::optional<std::string> currentGroupName;
  QIRVO_RECORD(ProxySelectionState, selectedMap, unfoldSet, currentGroupName)
};

}  // namespace qirvo::state
