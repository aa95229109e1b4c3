// The list models the proxies pages bind to: the groups of the list state with
// their unfolded flag, the members of one group, and the external providers of
// one kind. Rows carry what the group records hold; delays and selected names
// are read by the delegates from their own providers, so a delay sweep or a
// new choice signals no row. The delegates are the views of Qirvo.Proxies
// (app/proxies/qml).
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/proxies/models/proxy_view_models.h"
#include "app/state/provider/list_model_adapter.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::proxies {

// A group as its header shows it: the record without its members, their count
// and whether the list shows them.
struct ProxyGroupRow {
  std::string name;
  GroupType type = GroupType::Selector;
  std::optional<std::string> now;
  std::optional<bool> hidden;
  std::optional<std::string> testUrl;
  std::string icon;
  std::int64_t memberCount = 0;
  bool unfolded = false;
  QIRVO_RECORD(ProxyGroupRow, name, type, now, hidden, testUrl, icon, memberCount, unfolded)
};

List<ProxyGroupRow> proxyGroupRows(const ProxiesListState& state);
// The members of the first group of that name; empty when there is none.
List<Proxy> proxyGroupMembers(const ProxiesListState& state, const std::string& groupName);
List<ExternalProvider> providersOfKind(const List<ExternalProvider>& providers, const std::string& kind);

using ProxyGroupListModel = state::ListModelAdapter<ProxyGroupRow, std::string>;
using ProxyMemberListModel = state::ListModelAdapter<Proxy, std::string>;
using ExternalProviderListModel = state::ListModelAdapter<ExternalProvider, std::string>;

// Keyed by group name.
std::unique_ptr<ProxyGroupListModel> makeProxyGroupListModel(state::ProviderContainer& container,
                                                             const state::Provider<ProxiesListState>& listState,
                                                             QObject* parent = nullptr);
// Keyed by proxy name; a name that repeats is paired by occurrence.
std::unique_ptr<ProxyMemberListModel> makeProxyMemberListModel(state::ProviderContainer& container,
                                                               const state::Provider<ProxiesListState>& listState,
                                                               std::string groupName, QObject* parent = nullptr);
// AppState.providers of one kind ("Proxy", "Rule"), keyed by name.
std::unique_ptr<ExternalProviderListModel> makeExternalProviderListModel(state::ProviderContainer& container,
                                                                         std::string kind, QObject* parent = nullptr);

}  // namespace qirvo::proxies
