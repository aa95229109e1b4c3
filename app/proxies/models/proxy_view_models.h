// States of the proxies page: a resolved selection, the delay sort key, the
// list as the page shows it and the pinned group header. None is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/proxies/models/proxy_models.h"
#include "app/state/enums/state_enums.h"

namespace qirvo::proxies {

// Where a name leads through nested groups.
struct SelectedProxyState {
  std::string proxyName;
  bool group = false;  // false only when the resolution started from an empty name
  std::optional<std::string> testUrl;  // of the last group whose choice was followed
  QIRVO_RECORD(SelectedProxyState, proxyName, group, testUrl)
};

// The sort key of a proxy under the delay order.
struct DelayState {
  std::int64_t delay = 0;
  bool group = false;
  QIRVO_RECORD(DelayState, delay, group)
};

struct ProxiesListState {
  List<Group> groups;
  state::ProxyCardType proxyCardType = state::ProxyCardType::expand;
  std::int64_t columns = 1;
  records::Set<std::string> currentUnfoldSet;  // names of the expanded groups
  bool isGlobalMode = false;
  QIRVO_RECORD(ProxiesListState, groups, proxyCardType, columns, currentUnfoldSet, isGlobalMode)
};

// Which group header is pinned, and how far the next one pushes it up (>= 0).
struct ProxiesListHeaderSelectorState {
  double offset = 0;
  std::int64_t currentIndex = 0;
  QIRVO_RECORD(ProxiesListHeaderSelectorState, offset, currentIndex)
};

}  // namespace qirvo::proxies
