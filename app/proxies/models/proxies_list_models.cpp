/*
 * Pure functions turn a state value into a list of rows, and the factories below wrap them in
 * provider selections that feed the list models. Group and member rows are derived from the list
 * state provider passed in, while external provider rows come from the runtime app state. The
 * factories also hand the adapter a function that takes a row's name as its key.
 */
#include "app/proxies/models/proxies_list_models.h"

#include "app/state/models/runtime_app_state.h"

namespace qirvo::proxies {

// Rows keep the order of state.groups. The unfolded flag is looked up by name, so two groups with
// the same name fold and unfold together.
List<ProxyGroupRow> proxyGroupRows(const ProxiesListState& state) {
  std::vector<ProxyGroupRow> rows;
  rows.reserve(state.groups.size());
  for (const Group& g : state.groups)
    rows.push_back(ProxyGroupRow{.name = g.name,
                                 .type = g.type,
                                 .now = g.now,
                                 .hidden = g.hidden,
                                 .testUrl = g.testUrl,
                                 .icon = g.icon,
                                 .memberCount = static_cast<std::int64_t>(g.all.size()),
                                 .unfolded = state.currentUnfoldSet.contains(g.name)});
  return List<ProxyGroupRow>(std::move(rows));
}

// An unknown group and a group without members give the same empty list, so a caller cannot tell
// them apart here.
List<Proxy> proxyGroupMembers(const ProxiesListState& state, const std::string& groupName) {
  const Group* g = findGroupByName(state.groups, groupName);
  return g ? g->all : List<Proxy>{};
}

// The kind is compared exactly, so "proxy" selects nothing when the type is "Proxy". Matches keep
// their order.
List<ExternalProvider> providersOfKind(const List<ExternalProvider>& providers, const std::string& kind) {
  std::vector<ExternalProvider> out;
  for (const ExternalProvider& p : providers)
    if (p.type == kind) out.push_back(p);
  return List<ExternalProvider>(std::move(out));
}

std::unique_ptr<ProxyGroupListModel> makeProxyGroupListModel(state::ProviderContainer& container,
                                                             const state::Provider<ProxiesListState>& listState,
                                                             QObject* parent) {
  return std::make_unique<ProxyGroupListModel>(
      container, listState.select([](const ProxiesListState& s) { return proxyGroupRows(s); }),
      [](const ProxyGroupRow& r) { return r.name; }, parent);
}

std::unique_ptr<ProxyMemberListModel> makeProxyMemberListModel(state::ProviderContainer& container,
                                                               const state::Provider<ProxiesListState>& listState,
                                                               std::string groupName, QObject* parent) {
  // The name is captured by value because the selector runs after this function has returned. It
  // looks the group up again on each run and holds no pointer into an older state, so a group that
  // disappears just yields an empty list.
  return std::make_unique<ProxyMemberListModel>(
      container,
      listState.select([groupName](const ProxiesListState& s) { return proxyGroupMembers(s, groupName); }),
      [](const Proxy& p) { return p.name; }, parent);
}

std::unique_ptr<ExternalProviderListModel> makeExternalProviderListModel(state::ProviderContainer& container,
                                                                         std::string kind, QObject* parent) {
  return std::make_unique<ExternalProviderListModel>(
      container,
      state::runtimeAppStateProvider.select(
          [kind](const state::AppState& s) { return providersOfKind(s.providers, kind); }),
      [](const ExternalProvider& p) { return p.name; }, parent);
}

}  // namespace qirvo::proxies
