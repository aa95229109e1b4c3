#include "app/core/providers/core_params_providers.h"

#include "app/state/stores/settings_providers.h"
#include "app/state/stores/proxy_selection_store.h"

namespace qirvo::core {

using state::Config;
using state::Ref;

const state::Provider<SetupParams> setupParamsProvider{"setupParamsProvider", [](Ref& ref) {
  auto selectedMap = ref.watch(
      state::proxySelectionStoreProvider.select([](const state::ProxySelectionState& s) { return s.selectedMap; }));
  auto testUrl = ref.watch(state::configStoreProvider.select([](const Config& c) { return c.appSetting.testUrl; }));
  const bool systemProxy = ref.watch(
      state::configStoreProvider.select([](const Config& c) { return c.networkProps.iosPacketTunnelSystemProxy; }));
  const bool includeAllNetworks = ref.watch(state::configStoreProvider.select(
      [](const Config& c) { return c.networkProps.iosPacketTunnelIncludeAllNetworks; }));
  return SetupParams{.selectedMap = std::move(selectedMap),
                     .testUrl = std::move(testUrl),
                     .iosPacketTunnelSystemProxy = systemProxy,
                     .iosPacketTunnelIncludeAllNetworks = includeAllNetworks,
                     .config = std::string()};
}};

const state::Provider<UpdateParams> updateParamsProvider{"updateParamsProvider", [](Ref& ref) {
  const auto routeMode =
      ref.watch(state::networkSettingProvider.select([](const state::NetworkProps& n) { return n.routeMode; }));
  const auto logLevel =
      ref.watch(state::appSettingProvider.select([](const state::AppSettingProps& a) { return a.coreLogLevel; }));
  const config::ClashConfig patch = ref.watch(state::clashConfigPatchProvider);
  return UpdateParams{.tun = patch.tun.forRouteMode(routeMode),
                      .mixedPort = patch.mixedPort,
                      .port = patch.port,
                      .socksPort = patch.socksPort,
                      .redirPort = patch.redirPort,
                      .tproxyPort = patch.tproxyPort,
                      .allowLan = patch.allowLan,
                      .findProcessMode = patch.findProcessMode,
                      .mode = patch.mode,
                      .logLevel = logLevel,
                      .ipv6 = patch.ipv6};
}};

}  // namespace qirvo::core
