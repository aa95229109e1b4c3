#include "app/network/system_proxy/system_proxy_providers.h"

#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/platform/command_runner.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::network {

const state::Provider<std::shared_ptr<MacosSystemProxy>> macosSystemProxyProvider{
    "macosSystemProxyProvider",
    [](state::Ref& ref) {
      auto proxy = std::make_shared<MacosSystemProxy>(std::make_shared<platform::ProcessCommandRunner>());
      systemProxyPlatformSlot() = proxy;
      ref.onDispose([weak = std::weak_ptr<MacosSystemProxy>(proxy)] {
        auto& slot = systemProxyPlatformSlot();
        if (slot && slot == weak.lock()) slot.reset();
      });
      return proxy;
    },
    state::Lifetime::keepAlive};

const state::Provider<std::pair<bool, bool>> autoSetSystemDnsStateProvider{
    "autoSetSystemDnsStateProvider", [](state::Ref& ref) {
      const bool started = ref.watch(state::isStartProvider);
      const bool tun = ref.watch(core::proxyModeProvider.select([](const state::AsyncValue<core::ProxyModeState>& v) {
        const core::ProxyModeState* s = v.isLoading() || v.hasError() ? nullptr : v.valueOrNull();
        return s && s->tunEnabled;
      }));
      const bool autoSet =
          ref.watch(state::networkSettingProvider.select([](const state::NetworkProps& n) { return n.autoSetSystemDns; }));
      return std::pair<bool, bool>(started && tun, autoSet);
    }};

}  // namespace qirvo::network
