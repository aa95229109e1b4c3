// The proxy group list as the proxies page shows it, computed from the core's
// proxies map: which groups appear and in which order, how their members are
// sorted, and which real proxy a group or nested group ends at. Everything here
// is pure and takes its inputs by value or reference, so it runs on any worker.
#pragma once

#include <string>
#include <unordered_map>

#include "app/proxies/models/proxy_models.h"
#include "app/proxies/models/proxy_view_models.h"
#include "app/state/enums/state_enums.h"
#include "app/state/models/app_state.h"

namespace qirvo::proxies {

using SelectedMap = records::Map<std::string, std::string>;

// Name to the index of the first group with that name.
class GroupIndex {
 public:
  explicit GroupIndex(const List<Group>& groups);
  const Group* find(const std::string& name) const;

 private:
  const List<Group>& groups_;
  std::unordered_map<std::string, std::size_t> byName_;
};

// Follows the choices of nested groups from `name` to the proxy it ends at;
// testUrl is that of the last group whose choice was followed.
SelectedProxyState resolveSelectedProxy(const std::string& name, const List<Group>& groups,
                                        const SelectedMap& selectedMap);
SelectedProxyState resolveSelectedProxy(const std::string& name, const GroupIndex& groups,
                                        const SelectedMap& selectedMap);

// Measured first (smallest first), then untested or running, then failed;
// on equal delays a resolved group comes before a plain name.
int compareDelayState(const DelayState& a, const DelayState& b);

// The group with its members reordered; equal members keep their order.
Group sortGroupProxies(const Group& group, state::ProxiesSortType sortType, const List<Group>& unsortedGroups,
                       const std::string& defaultTestUrl, const state::DelayMap& delayMap,
                       const SelectedMap& selectedMap);

// "GLOBAL" and then the groups it lists, each with its members expanded and
// sorted. Fails (records::DecodeError or std::runtime_error) when the map has
// no "GLOBAL" with a list "all", or an entry does not decode.
List<Group> computeGroupsFromProxies(const records::Json& proxies, const std::string& defaultTestUrl,
                                     const state::DelayMap& delayMap, const SelectedMap& selectedMap,
                                     state::ProxiesSortType sortType);

}  // namespace qirvo::proxies
