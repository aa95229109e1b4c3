#include "app/core/control/control_providers.h"

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/core/executor/core_executor.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/window/system.h"
#include "app/state/provider/state_error.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::core {

const state::Provider<std::shared_ptr<const CoreControlServices>> coreControlServicesProvider{
    "coreControlServicesProvider",
    [](state::Ref& ref) -> std::shared_ptr<const CoreControlServices> {
      ref.read(shell::systemProvider);
      auto s = std::make_shared<CoreControlServices>();
      s->vpn = ref.read(vpnControllerProvider);
      s->core = ref.read(vpnCoreProvider);
      s->proxyMode = ref.read(proxyModeNotifierProvider);
      s->configApply = ref.read(config::configApplyServiceProvider);
      s->executor = ref.read(coreExecutorProvider);
      s->applier = ref.read(config::coreConfigApplierProvider);
      s->system = [ref]() -> shell::System {
        auto system = ref.mounted() ? ref.read(shell::systemProvider) : nullptr;
        return system ? *system : shell::System{};
      };
      return s;
    },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<AppController>> appControllerProvider{
    "appControllerProvider",
    [](state::Ref& ref) {
      std::shared_ptr<const CoreControlServices> s = ref.read(coreControlServicesProvider);
      auto controller = std::make_shared<AppController>(
          ref.container(), AppController::Dependencies{.system = s->system,
                                                       .core = s->core.get(),
                                                       .vpn = s->vpn.get(),
                                                       .proxyMode = s->proxyMode.get(),
                                                       .configApply = s->configApply.get(),
                                                       .executor = s->executor.get(),
                                                       .presenter = ref.read(ui::dialogPresenterProvider)});
      // The controller holds plain pointers: keep what they point at alive with it.
      return std::shared_ptr<AppController>(controller.get(), [controller, s](AppController*) mutable {
        controller.reset();
        s.reset();
      });
    },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<ProxyChangeService>> proxyChangeServiceProvider{
    "proxyChangeServiceProvider",
    [](state::Ref& ref) {
      std::shared_ptr<const CoreControlServices> s = ref.read(coreControlServicesProvider);
      std::shared_ptr<proxies::ProxySelectionService> selection = ref.read(proxies::proxySelectionServiceProvider);
      auto service = std::make_shared<ProxyChangeService>(*s->applier, *selection, *s->core);
      return std::shared_ptr<ProxyChangeService>(service.get(), [service, s, selection](ProxyChangeService*) mutable {
        service.reset();
        s.reset();
        selection.reset();
      });
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::core
