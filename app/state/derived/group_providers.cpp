#include "app/state/derived/group_providers.h"

#include <QDateTime>

#include <algorithm>

#include "app/account/session/auth_state_notifier.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/current_time_ticker.h"
#include "app/state/stores/proxy_selection_store.h"

namespace qirvo::state {

namespace {

bool isGroupTypeName(const std::string& type) {
  const auto& names = proxies::groupTypeNames();
  return std::find(names.begin(), names.end(), type) != names.end();
}

bool hasAppToken(const AsyncValue<account::AuthState>& auth) {
  const account::AuthState* value = auth.valueOrNull();
  return value && value->isLoggedIn();
}

}  // namespace

GroupsState currentGroupsFor(Mode mode, const records::List<proxies::Group>& groups) {
  std::vector<proxies::Group> shown;
  if (mode == Mode::global) {
    for (const proxies::Group& g : groups) {
      if (g.name != "GLOBAL") continue;
      std::vector<proxies::Proxy> members;
      for (const proxies::Proxy& p : g.all)
        if (!isGroupTypeName(p.type) && p.type != "DIRECT" && p.type != "REJECT" && p.name != "DIRECT" &&
            p.name != "REJECT")
          members.push_back(p);
      if (!members.empty()) shown.push_back(g.with(&proxies::Group::all, records::List<proxies::Proxy>(members)));
    }
  } else if (mode == Mode::rule) {
    for (const proxies::Group& g : groups)
      if (!g.hidden.value_or(false) && g.name != "GLOBAL") shown.push_back(g);
  }
  return GroupsState{records::List<proxies::Group>(shown)};
}

const Provider<std::function<std::int64_t()>> wallClockProvider{
    "wallClockProvider",
    [](Ref&) -> std::function<std::int64_t()> { return [] { return QDateTime::currentMSecsSinceEpoch(); }; },
    Lifetime::keepAlive};

const Provider<std::optional<std::int64_t>> runningTimeProvider{
    "runningTimeProvider", [](Ref& ref) -> std::optional<std::int64_t> {
      // The start time while running, nothing else of the app state: another
      // change (a proxy's delay, a traffic sample) reads no clock here.
      const std::optional<std::int64_t> startMs = ref.watch(runtimeAppStateProvider.select(
          [](const AppState& s) { return s.vpnPhase == VpnPhase::running ? s.startMs : std::nullopt; }));
      if (!startMs) return std::nullopt;
      // The clock only while the VPN runs: stopped, nothing here changes with time.
      ref.watch(currentTimeTickerProvider);
      return std::max<std::int64_t>(0, ref.read(wallClockProvider)() - *startMs);
    }};

const Provider<StartButtonSelectorState> startButtonSelectorStateProvider{
    "startButtonSelectorStateProvider", [](Ref& ref) {
      const bool isInit = ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.isInit; }));
      return StartButtonSelectorState{isInit, hasAppToken(ref.watch(account::authStateProvider))};
    }};

const Provider<GroupsState> currentGroupsStateProvider{"currentGroupsStateProvider", [](Ref& ref) {
  const Mode mode = ref.watch(clashConfigPatchProvider.select([](const config::ClashConfig& c) { return c.mode; }));
  return currentGroupsFor(mode, ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.groups; })));
}};

const Provider<records::Map<std::string, std::string>> selectedMapProvider{
    "selectedMapProvider", [](Ref& ref) {
      return ref.watch(proxySelectionStoreProvider.select([](const ProxySelectionState& s) { return s.selectedMap; }));
    }};

const Provider<records::Set<std::string>> unfoldSetProvider{"unfoldSetProvider", [](Ref& ref) {
  return ref.watch(proxySelectionStoreProvider.select([](const ProxySelectionState& s) { return s.unfoldSet; }));
}};

}  // namespace qirvo::state
