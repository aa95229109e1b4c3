// A cold root container over a temporary home: the start-up context of an
// interactive or service entry with a System, directories and package 1.2.3,
// and the rows whose objects later subsystems supply overridden (subscription
// service, API client, geosite materializer, geo preparer, auth state).
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "app/config/core_config_generator.h"
#include "app/network/geo/geo_data_files.h"
#include "app/proxies/subscription_service.h"
#include "app/services/api/api_providers.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/container/root_container.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/startup/app_path.h"
#include "app/shell/init/startup_context.h"
#include "app/shell/window/system.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/state/stores/subscription_store.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/placeholder_geo_files.h"
#include "tests/support/temp_dir.h"

namespace qirvo::test {

class MemorySubscriptionStore : public state::SubscriptionStore {
 public:
  std::optional<proxies::Subscription> build() override { return std::nullopt; }
};
class MemorySelectionStore : public state::ProxySelectionStore {
 public:
  state::ProxySelectionState build() override { return {}; }
};
class MemorySettingsStore : public state::ConfigStore {
 public:
  state::Config build() override { return state::defaultConfig(); }
};

struct ContainerFixture {
  ContainerFixture() {
    shell::viewerLogBuffer().clear();
    context.osMajorVersion = 14;
    context.packageInfo.appName = "QirvoVPN";
    context.packageInfo.version = "1.2.3";
    context.packageInfo.buildNumber = "42";
    context.system = std::make_shared<shell::System>();
    context.appPath = std::make_shared<shell::AppPath>(QString(), QString::fromStdString(home.str()));
  }

  // The overrides a test container adds to the root ones.
  std::vector<state::Override> standIns() {
    std::vector<state::Override> o;
    o.push_back(shell::containerTimersProvider.overrideWithValue(std::shared_ptr<async::TimerFactory>(time)));
    o.push_back(proxies::subscriptionServiceProvider.overrideWithValue(
        std::shared_ptr<proxies::SubscriptionService>(subscriptions)));
    o.push_back(services::apiClientProvider.overrideWithValue(nullptr));
    o.push_back(config::geositeMaterializerProvider.overrideWithValue(nullptr));
    o.push_back(network::geoDataPreparerProvider.overrideWithValue(
        std::shared_ptr<network::GeoDataPreparer>(std::make_shared<PlaceholderGeoFiles>(home.path()))));
    o.push_back(authStateOverride(signedInState()));
    o.push_back(state::configStoreProvider.overrideWith([] { return std::make_shared<MemorySettingsStore>(); }));
    o.push_back(state::subscriptionStoreProvider.overrideWith([] { return std::make_shared<MemorySubscriptionStore>(); }));
    o.push_back(state::proxySelectionStoreProvider.overrideWith([] { return std::make_shared<MemorySelectionStore>(); }));
    return o;
  }

  std::unique_ptr<state::ProviderContainer> make(bool isService = false, std::vector<state::Override> extra = {}) {
    std::vector<state::Override> all = standIns();
    for (auto& o : extra) all.push_back(std::move(o));
    shell::RootContainerOptions options;
    options.isService = isService;
    options.extraOverrides = std::move(all);
    return shell::initializeRootContainer(crash, context, std::move(options));
  }

  static bool logged(const QString& part) {
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (line.contains(part)) return true;
    return false;
  }

  TempDir home{"container"};
  shell::StartupContext context;
  static shell::CrashManagerOptions quietCrashOptions() {
    shell::CrashManagerOptions o;
    o.installHooks = false;
    return o;
  }
  std::shared_ptr<shell::CrashManager> crash = std::make_shared<shell::CrashManager>(quietCrashOptions());
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<FakeSubscriptionService> subscriptions = std::make_shared<FakeSubscriptionService>();
};

}  // namespace qirvo::test
