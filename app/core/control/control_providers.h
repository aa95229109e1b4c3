#pragma once
// The providers of the app control actions. Both objects live as long as the
// container. What they are built from (the core, the VPN controller, the proxy
// mode, the apply service, the executor, the applier and the start-up System
// value, read through a function) comes from those services' own rows through
// coreControlServicesProvider, which entries and tests may override as one.
#include <functional>
#include <memory>

#include "app/core/control/app_controller.h"
#include "app/core/control/proxy_change_service.h"
#include "app/state/provider/provider.h"

namespace qirvo::config {
class CoreConfigApplier;
}

namespace qirvo::core {

struct CoreControlServices {
  std::function<shell::System()> system;
  std::shared_ptr<VpnCore> core;
  std::shared_ptr<VpnController> vpn;
  std::shared_ptr<ProxyModeNotifier> proxyMode;
  std::shared_ptr<config::ConfigApplyService> configApply;
  std::shared_ptr<CoreExecutor> executor;
  std::shared_ptr<config::CoreConfigApplier> applier;
  bool operator==(const CoreControlServices&) const = delete;
};

extern const state::Provider<std::shared_ptr<const CoreControlServices>> coreControlServicesProvider;
// Keep-alive.
extern const state::Provider<std::shared_ptr<AppController>> appControllerProvider;
// Keep-alive; the selection service from proxySelectionServiceProvider.
extern const state::Provider<std::shared_ptr<ProxyChangeService>> proxyChangeServiceProvider;

}  // namespace qirvo::core
