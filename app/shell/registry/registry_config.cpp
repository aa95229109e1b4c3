/*
 * Wires the rows by which a core configuration is generated and applied: the materializer feeds
 * the generator inside the builder, and the apply service joins that builder to the applier, the
 * subscriptions, the account service and the core controller. Reading the apply service therefore
 * brings up the other three rows. What changes over time, such as the config store, is looked up
 * through a captured ref at each call instead of being fixed at build. The applier takes the
 * controller by bare reference, so its row yields a pointer that holds the controller too.
 */
#include "app/shell/registry/registry_config.h"

#include "app/account/auth_service.h"
#include "app/config/apply/controller_config_applier.h"
#include "app/config/apply/core_config_builder.h"
#include "app/config/apply/subscription_config_apply_service.h"
#include "app/config/core_config_generator.h"
#include "app/config/geosite_rule_materializer.h"
#include "app/core/controller/core_controller.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/proxies/service/proxies_hooks.h"
#include "app/proxies/subscription_service.h"
#include "app/shell/registry/keeping.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/startup/app_path.h"
#include "app/state/stores/config_store.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::config {

using state::Lifetime;
using state::Ref;

const state::Provider<std::shared_ptr<GeositeMaterializer>> geositeMaterializerProvider{
    "geositeMaterializerProvider",
    [](Ref& ref) -> std::shared_ptr<GeositeMaterializer> {
      // Read in a statement of its own so that it comes up before the assets: as two arguments of
      // one call, the order of the reads would be unspecified.
      auto manager = ref.read(network::geoFileManagerProvider);
      return makeGeositeRuleMaterializer(manager, ref.read(network::updatableAssetsProvider));
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreConfigBuilder>> coreConfigBuilderProvider{
    "coreConfigBuilderProvider",
    [](Ref& ref) {
      auto paths = ref.read(shell::appPathProvider);
      auto presenter = ref.read(ui::dialogPresenterProvider);
      CoreConfigTextHelper helper = ref.read(coreConfigTextHelperProvider);
      // The store is read anew at each call, so the generator works from the current configuration
      // and not from the one at build time. The ref is captured by copy because the function
      // outlives this builder.
      auto readConfig = [ref] { return ref.read(state::configStoreProvider); };
      auto generator = std::make_shared<CoreConfigGenerator>(*paths, readConfig, helper,
                                                             ref.read(geositeMaterializerProvider));
      return std::make_shared<CoreConfigBuilder>(presenter, generator);
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreConfigApplier>> coreConfigApplierProvider{
    "coreConfigApplierProvider",
    [](Ref& ref) -> std::shared_ptr<CoreConfigApplier> {
      state::ProviderContainer& container = ref.container();
      auto controller = ref.read(core::coreControllerProvider);
      auto guard = ref.read(ui::asyncGuardProvider);
      auto proxyMode = ref.read(core::proxyModeNotifierProvider);
      // The group and provider refreshes look the proxies service up when they run.
      proxies::ProxiesRefreshHooks hooks =
          proxies::proxiesRefreshHooks([ref] { return ref.read(proxies::proxiesServiceProvider); });
      CoreControllerConfigApplier::Actions actions{
          .refreshGroups = std::move(hooks.refreshGroups),
          .refreshProviders = std::move(hooks.refreshProviders),
          .refreshProxyMode = [proxyMode](std::optional<bool> tun,
                                          std::optional<bool> systemProxy) -> QCoro::Task<core::ProxyModeState> {
            // The captured pointer lives in the closure, not in the coroutine frame, so the
            // actions must stay in place until a refresh has started.
            co_return co_await proxyMode->refresh(tun, systemProxy);
          }};
      auto applier = std::make_shared<CoreControllerConfigApplier>(container, *controller, guard, std::move(actions));
      // The type is named so that the pointer comes out as the interface. The controller must be
      // in the list, since the applier has just a reference to it.
      return shell::keeping<CoreConfigApplier>(applier, {controller, proxyMode});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<ConfigApplyService>> configApplyServiceProvider{
    "configApplyServiceProvider",
    [](Ref& ref) -> std::shared_ptr<ConfigApplyService> {
      auto applier = ref.read(coreConfigApplierProvider);
      auto builder = ref.read(coreConfigBuilderProvider);
      auto subscriptions = ref.read(proxies::subscriptionServiceProvider);
      auto auth = ref.read(account::authServiceProvider);
      auto controller = ref.read(core::coreControllerProvider);
      // Asked at each call, since the answer changes as the core is set up again. The captured
      // pointer also keeps the controller alive as long as the sources.
      SubscriptionConfigApplyService::Sources sources{
          .isSetUpInCurrentEpoch = [controller] { return controller->isSetUpInCurrentEpoch(); }, .crashEvents = shell::processCrashEventReporter()};
      return std::make_shared<SubscriptionConfigApplyService>(applier, builder, subscriptions, *auth, ref.container(),
                                                              std::move(sources));
    },
    Lifetime::keepAlive};

}  // namespace qirvo::config
