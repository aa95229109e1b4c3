/*
 * Turns the proxy mode's inputs into closures that look up the container or the installation
 * service when they are called, so a question gets the value of that moment and not of the set-up.
 */
#include "app/core/providers/proxy_mode_sources.h"

#include "app/core/install/admin_permission_service.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {

// The closures hold `container` and `admin` by reference, so both must outlive the returned
// sources and whatever copies them.
ProxyModeNotifier::Sources proxyModeSources(state::ProviderContainer& container, AdminPermissionService& admin,
                                            std::function<void(const ProxyModeState&)> publish) {
  ProxyModeNotifier::Sources sources;
  sources.tunWanted = [&container] { return container.read(state::clashConfigPatchProvider).tun.enable; };
  sources.systemProxy = [&container] { return container.read(state::networkSettingProvider).systemProxy; };
  sources.bannerShown = [&container] { return container.read(state::runtimeAppStateProvider).showTunPermissionBanner; };
  sources.setBanner = [&container](bool shown) {
    container.readNotifier(state::runtimeAppStateProvider)->setShowTunPermissionBanner(shown);
  };
  sources.hasAdminOwnership = [&admin] { return admin.hasAdminOwnership(); };
  sources.publish = std::move(publish);
  return sources;
}

}  // namespace qirvo::core
