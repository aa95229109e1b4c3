/*
 * Wires the latency tests to the rest of the app. The test controller gets its dependencies as
 * callbacks for groups, test URL, measurement and sort signal, which lead to the container or the
 * core controller.
 */
#include "app/proxies/proxies_providers.h"

#include "app/core/controller/core_controller.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/shell/registry/registry_core.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/state_error.h"

namespace qirvo::proxies {

const state::Provider<core::CoreController*> proxiesCoreControllerProvider{
    "proxiesCoreControllerProvider",
    [](state::Ref& ref) -> core::CoreController* { return ref.read(core::coreControllerProvider).get(); },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<DelayTestController>> delayTestServiceProvider{
    "delayTestServiceProvider",
    [](state::Ref& ref) {
      // The callbacks outlive this builder, so they capture the container pointer and not ref.
      // They read through it when called and so see the groups and settings of that moment. The
      // container must outlive the callbacks.
      state::ProviderContainer* c = &ref.container();
      core::CoreController* controller = ref.read(proxiesCoreControllerProvider);
      DelayTestKeyBuilder::Sources sources{
          .currentGroups = [c] { return c->read(state::runtimeAppStateProvider).groups; },
          .realTestUrl =
              [c](const std::optional<std::string>& url) {
                // A missing URL and an empty one both fall back to the test URL in the settings.
                return url && !url->empty() ? *url : c->read(state::appSettingProvider).testUrl;
              },
      };
      // The core controller is fetched once, when the service is built, and this callback keeps
      // that pointer.
      auto measure = [controller](std::string url, std::string name) {
        return controller->getDelay(QString::fromStdString(url), QString::fromStdString(name));
      };
      auto bump = [c] { c->readNotifier(state::runtimeAppStateProvider)->bumpSortNum(); };
      return std::make_shared<DelayTestController>(ref.read(proxySelectionServiceProvider), std::move(sources),
                                                   std::move(measure), std::move(bump));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::proxies
