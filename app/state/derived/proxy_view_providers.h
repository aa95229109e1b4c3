// What the proxies page, its group cards and the delay badges show: the groups
// filtered by the search text, the page's list state and column count, the
// test URL and delay of one proxy, the proxy a group really uses, and the
// signal on which the groups are read from the core again. A badge and a card
// watch only their own entry, so a delay test of many proxies rebuilds only
// the badges whose delay changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "app/proxies/models/proxy_view_models.h"
#include "app/state/models/view_states.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

// (proxy or group name, optional test URL)
using DelayKey = std::pair<std::string, std::optional<std::string>>;
// (the proxies page is shown, AppState.sortNum, ProxiesStyle.sortType)
using GroupRefreshSignal = std::tuple<bool, std::int64_t, ProxiesSortType>;

extern const ProviderFamily<GroupsState, std::string> filterGroupsStateProvider;
extern const Provider<proxies::ProxiesListState> proxiesListStateProvider;
extern const Provider<std::int64_t> getProxiesColumnsProvider;
extern const ProviderFamily<std::string, std::optional<std::string>> getRealTestUrlProvider;
extern const ProviderFamily<std::optional<std::int64_t>, DelayKey> getDelayProvider;
extern const ProviderFamily<proxies::SelectedProxyState, std::string> realSelectedProxyStateProvider;
extern const ProviderFamily<std::optional<std::string>, std::string> getProxyNameProvider;
extern const ProviderFamily<std::optional<std::string>, std::string> getSelectedProxyNameProvider;
extern const Provider<GroupRefreshSignal> needUpdateGroupsProvider;

// The computations behind the providers above.
GroupsState filterGroups(const GroupsState& groups, const std::string& query);
std::int64_t proxiesColumns(double contentWidth, ProxiesLayout layout);
// Follows a name through nested groups to the proxy in use.
proxies::SelectedProxyState resolveSelectedProxy(const std::string& name, const records::List<proxies::Group>& groups,
                                                 const records::Map<std::string, std::string>& selectedMap);
// The name a group card shows as its current proxy.
std::string groupDisplayNow(const proxies::Group& group, const std::string& stored);

}  // namespace qirvo::state
