#include "app/core/control/control_providers.h"

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/core/executor/core_executor.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/state/provider/state_error.h"
#include "app/ui/user_interface_context.h"

namespace qirvo::core {

const state::Provider<std::shared_ptr<const CoreControlServices>> coreControlServicesProvider{
    "coreControlServicesProvider",
    [](state::Ref&) -> std::shared_ptr<const CoreControlServices> {
      throw state::StateError::requestedBeforeInitialization("core control services");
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
