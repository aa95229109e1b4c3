/*
 * Builds a provider container whose storage, assets, clock, version, settings and apply service
 * are replaced by the rig's own objects, so the real plugin providers run on test data. The base
 * rig makes those objects first and the constructor hands them over as overrides. A test then
 * loads through future() and changes the locale through the settings notifier. The container is
 * settled and destroyed before the base rig's members, which its providers use.
 */
#pragma once
// The plugin providers in a container over a PluginRig: the secure store, the
// bundle, the clock, the application version and settings the test changes,
// and a recording apply service behind the silent follow-up.
#include <memory>

#include "app/core/control/control_providers.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_providers.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/persist/persist_providers.h"
#include "tests/app/plugins/support/plugin_rig.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_config_apply.h"

namespace qirvo::plugins::test {

class SettingsNotifier : public state::Notifier<state::AppSettingProps> {
 public:
  // Starts in English, so the locale does not depend on the machine that runs the tests.
  state::AppSettingProps build() override { return state::AppSettingProps{.locale = std::string("en")}; }
  void setLocale(std::string locale) { setState(state().with(&state::AppSettingProps::locale, std::optional(locale))); }
};
inline const state::NotifierProvider<SettingsNotifier> testSettingsProvider{"testSettingsProvider"};

class PluginContainerRig : public PluginRig {
 public:
  explicit PluginContainerRig(std::string appVersion = "0.17.5") {
    shell::PlatformInfo platform;
    platform.packageInfo.version = QString::fromStdString(appVersion);
    auto services = std::make_shared<core::CoreControlServices>();
    services->configApply = apply;
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::secureStorageProvider.overrideWithValue(storage),
        network::updatableAssetsProvider.overrideWithValue(assets),
        pluginClockProvider.overrideWithValue(time),
        shell::platformInfoProvider.overrideWithValue(platform),
        state::appSettingProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSettingsProvider); }),
        core::coreControlServicesProvider.overrideWithValue(std::shared_ptr<const core::CoreControlServices>(services)),
    });
  }
  ~PluginContainerRig() {
    // A reload still running would go on using the container, so it is allowed to finish before
    // the container goes.
    settle();
    container.reset();
  }

  // Lets reloads that are under way finish (the lists of the plugin pages).
  void settle() {
    const auto loading = [this] {
      // Asks whether the provider exists before reading it, because a read would create it and
      // start the very load this waits for.
      return (container->exists(installedPluginsProvider) && container->read(installedPluginsProvider).isLoading()) ||
             (container->exists(marketplaceItemsProvider) && container->read(marketplaceItemsProvider).isLoading());
    };
    qirvo::test::spinUntil([&] { return !loading(); });
  }

  template <class N>
  typename N::Value future(const state::AsyncNotifierProvider<N>& provider) {
    // Runs the event loop until the provider's load ends and returns its value.
    return wait(state::future(*container, provider));
  }

  std::shared_ptr<qirvo::test::RecordingConfigApplyService> apply =
      std::make_shared<qirvo::test::RecordingConfigApplyService>();
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qirvo::plugins::test
