#include "app/state/derived/proxy_view_providers.h"

#include <cmath>
#include <set>

#include "app/proxies/groups/proxy_groups.h"
#include "app/state/derived/group_providers.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/flag_notifiers.h"

namespace qirvo::state {

namespace {

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

GroupsState filterGroups(const GroupsState& groups, const std::string& query) {
  if (query.empty()) return groups;
  const std::string q = lower(query);
  std::vector<proxies::Group> kept;
  for (const proxies::Group& g : groups.value) {
    std::vector<proxies::Proxy> members;
    for (const proxies::Proxy& p : g.all)
      if (lower(p.name).find(q) != std::string::npos) members.push_back(p);
    if (!members.empty()) kept.push_back(g.with(&proxies::Group::all, records::List<proxies::Proxy>(members)));
  }
  return GroupsState{records::List<proxies::Group>(kept)};
}

std::int64_t proxiesColumns(double contentWidth, ProxiesLayout layout) {
  // A width that is no number counts as none: the smallest count.
  const double ceiled = std::isnan(contentWidth) ? 0 : std::ceil(contentWidth / 250);
  std::int64_t n = ceiled < 2 ? 2 : static_cast<std::int64_t>(std::min(ceiled, 1e6));
  if (layout == ProxiesLayout::tight) ++n;
  if (layout == ProxiesLayout::loose) --n;
  if (n <= 1) return 1;
  if (n == 2) return 2;
  if (n % 2 != 0) return layout == ProxiesLayout::tight ? n + 1 : n - 1;
  return n;
}

std::string groupDisplayNow(const proxies::Group& group, const std::string& stored) {
  if (proxies::isAutoSelectGroupType(group.type)) return nonEmpty(group.now) ? *group.now : stored;
  if (!stored.empty()) return stored;
  return group.now.value_or(std::string());
}

const ProviderFamily<GroupsState, std::string> filterGroupsStateProvider{
    "filterGroupsStateProvider",
    [](Ref& ref, const std::string& query) { return filterGroups(ref.watch(currentGroupsStateProvider), query); }};

const Provider<std::int64_t> getProxiesColumnsProvider{"getProxiesColumnsProvider", [](Ref& ref) {
  const double width = ref.watch(contentWidthProvider);
  return proxiesColumns(width, ref.watch(proxiesStyleSettingProvider.select([](const ProxiesStyle& s) { return s.layout; })));
}};

const Provider<proxies::ProxiesListState> proxiesListStateProvider{"proxiesListStateProvider", [](Ref& ref) {
  const std::string query = ref.watch(queryProvider(QueryTag::proxies));
  proxies::ProxiesListState s;
  s.groups = ref.watch(filterGroupsStateProvider(query)).value;
  s.proxyCardType = ref.watch(proxiesStyleSettingProvider.select([](const ProxiesStyle& p) { return p.cardType; }));
  s.currentUnfoldSet = ref.watch(unfoldSetProvider);
  s.isGlobalMode =
      ref.watch(clashConfigPatchProvider.select([](const config::ClashConfig& c) { return c.mode; })) == Mode::global;
  s.columns = ref.watch(getProxiesColumnsProvider);
  return s;
}};

const ProviderFamily<std::string, std::optional<std::string>> getRealTestUrlProvider{
    "getRealTestUrlProvider", [](Ref& ref, const std::optional<std::string>& testUrl) {
      if (nonEmpty(testUrl)) return *testUrl;
      return ref.watch(appSettingProvider.select([](const AppSettingProps& a) { return a.testUrl; }));
    }};

const ProviderFamily<proxies::SelectedProxyState, std::string> realSelectedProxyStateProvider{
    "realSelectedProxyStateProvider", [](Ref& ref, const std::string& name) {
      const auto groups = ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.groups; }));
      return proxies::resolveSelectedProxy(name, groups, ref.watch(selectedMapProvider));
    }};

const ProviderFamily<std::optional<std::int64_t>, DelayKey> getDelayProvider{
    "getDelayProvider", [](Ref& ref, const DelayKey& key) -> std::optional<std::int64_t> {
      const std::string url = ref.watch(getRealTestUrlProvider(key.second));
      const proxies::SelectedProxyState resolved = ref.watch(realSelectedProxyStateProvider(key.first));
      const std::string lookupUrl = nonEmpty(resolved.testUrl) ? *resolved.testUrl : url;
      const std::string proxyName = resolved.proxyName;
      // Only this one entry is watched: another proxy's result leaves the badge alone.
      return ref.watch(runtimeAppStateProvider.select([lookupUrl, proxyName](const AppState& s) {
        const DelayRow* row = s.delayMap.find(lookupUrl);
        const std::optional<std::int64_t>* delay = row ? row->find(proxyName) : nullptr;
        return delay ? *delay : std::nullopt;
      }));
    }};

const ProviderFamily<std::optional<std::string>, std::string> getProxyNameProvider{
    "getProxyNameProvider", [](Ref& ref, const std::string& group) {
      return ref.watch(selectedMapProvider.select([group](const records::Map<std::string, std::string>& m) {
        const std::string* stored = m.find(group);
        return stored ? std::optional<std::string>(*stored) : std::nullopt;
      }));
    }};

const ProviderFamily<std::optional<std::string>, std::string> getSelectedProxyNameProvider{
    "getSelectedProxyNameProvider", [](Ref& ref, const std::string& name) -> std::optional<std::string> {
      const std::optional<std::string> stored = ref.watch(getProxyNameProvider(name));
      const auto group = ref.watch(runtimeAppStateProvider.select([name](const AppState& s) {
        const proxies::Group* g = proxies::findGroupByName(s.groups, name);
        return g ? std::optional<proxies::Group>(*g) : std::nullopt;
      }));
      if (!group) return std::nullopt;
      return groupDisplayNow(*group, stored.value_or(std::string()));
    }};

const Provider<GroupRefreshSignal> needUpdateGroupsProvider{"needUpdateGroupsProvider", [](Ref& ref) {
  const bool onProxies =
      ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.pageLabel == PageLabel::proxies; }));
  const std::int64_t sortNum = ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.sortNum; }));
  const ProxiesSortType sortType =
      ref.watch(proxiesStyleSettingProvider.select([](const ProxiesStyle& s) { return s.sortType; }));
  return GroupRefreshSignal{onProxies, sortNum, sortType};
}};

}  // namespace qirvo::state
