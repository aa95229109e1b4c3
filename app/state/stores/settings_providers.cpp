#include "app/state/stores/settings_providers.h"

namespace qirvo::state {

namespace {

// A provider whose value is one field of the settings.
template <class M>
Provider<M> configSlice(std::string name, M Config::*field) {
  return Provider<M>(std::move(name), [field](Ref& ref) {
    return ref.watch(configStoreProvider.select([field](const Config& c) { return c.*field; }));
  });
}

}  // namespace

const Provider<AppSettingProps> appSettingProvider = configSlice("appSettingProvider", &Config::appSetting);
const Provider<WindowProps> windowSettingProvider = configSlice("windowSettingProvider", &Config::windowProps);
const Provider<VpnProps> vpnSettingProvider = configSlice("vpnSettingProvider", &Config::vpnProps);
const Provider<NetworkProps> networkSettingProvider = configSlice("networkSettingProvider", &Config::networkProps);
const Provider<ProxiesStyle> proxiesStyleSettingProvider =
    configSlice("proxiesStyleSettingProvider", &Config::proxiesStyle);
const Provider<config::ClashConfig> clashConfigPatchProvider =
    configSlice("clashConfigPatchProvider", &Config::clashConfigPatch);

const Provider<config::Dns> needSetupProvider{"needSetupProvider", [](Ref& ref) {
  return ref.watch(clashConfigPatchProvider.select([](const config::ClashConfig& c) { return c.dns; }));
}};

const Provider<bool> isStartProvider{"isStartProvider",
                                     [](Ref& ref) {
                                       return ref.watch(runtimeAppStateProvider.select(
                                           [](const AppState& s) { return s.vpnPhase != VpnPhase::stopped; }));
                                     },
                                     Lifetime::keepAlive};

const Provider<VpnPhase> vpnPhaseProvider{"vpnPhaseProvider", [](Ref& ref) {
  return ref.watch(runtimeAppStateProvider.select([](const AppState& s) { return s.vpnPhase; }));
}};

const Provider<network::ProxyState> proxyStateProvider{"proxyStateProvider", [](Ref& ref) {
  const bool isStart = ref.watch(isStartProvider);
  const auto [systemProxy, bypassDomain] = ref.watch(networkSettingProvider.select([](const NetworkProps& n) {
    return std::pair<bool, records::List<std::string>>(n.systemProxy, n.bypassDomain);
  }));
  const std::int64_t port =
      ref.watch(clashConfigPatchProvider.select([](const config::ClashConfig& c) { return c.mixedPort; }));
  return network::ProxyState{.isStart = isStart, .systemProxy = systemProxy, .bypassDomain = bypassDomain, .port = port};
}};

}  // namespace qirvo::state
