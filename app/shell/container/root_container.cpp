#include "app/shell/container/root_container.h"

#include "app/account/view/scan_to_visit_dialog.h"
#include "app/ui/format/measure.h"
#include "app/services/api/api_providers.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/startup/platform_info.h"
#include "app/shell/init/startup_context.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"

namespace qirvo::shell {

std::vector<state::Override> rootOverrides(std::shared_ptr<CrashManager> crashManager, const StartupContext& context,
                                           bool isService) {
  const state::AppState seed = state::initialAppState(isService, context.osMajorVersion);
  std::vector<state::Override> overrides;
  overrides.push_back(
      state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }));
  overrides.push_back(platformInfoProvider.overrideWithValue(PlatformInfo{context.packageInfo}));
  overrides.push_back(ui::measureCacheAsLayoutMemory());
  overrides.push_back(account::scanToVisitDialogStates());
  overrides.push_back(crashManagerProvider.overrideWithValue(std::move(crashManager)));
  overrides.push_back(systemProvider.overrideWithValue(context.system));
  // The state layer cannot read the shell's System: the TV flag reaches it here.
  overrides.push_back(state::isTVProvider.overrideWithValue(context.system && context.system->isTV));
  overrides.push_back(appPathProvider.overrideWithValue(context.appPath));
  overrides.push_back(preferenceStoreProvider.overrideWithValue(context.preferenceStore));
  overrides.push_back(windowControllerProvider.overrideWithValue(context.windowController));
  overrides.push_back(renderControllerProvider.overrideWithValue(context.renderController));
  overrides.push_back(reservedServiceBProvider.overrideWithValue(nullptr));
  overrides.push_back(reservedServiceAProvider.overrideWithValue(nullptr));
  if (context.vuvaDarService)
    overrides.push_back(services::startupVuvaDarServiceOverride(context.vuvaDarService));
  return overrides;
}

std::unique_ptr<state::ProviderContainer> initializeRootContainer(std::shared_ptr<CrashManager> crashManager,
                                                                  const StartupContext& context,
                                                                  RootContainerOptions options) {
  std::vector<state::Override> overrides = rootOverrides(std::move(crashManager), context, options.isService);
  if (options.messenger) overrides.push_back(state::hostMessengerProvider.overrideWithValue(options.messenger));
  for (state::Override& o : options.extraOverrides) overrides.push_back(std::move(o));
  auto container = std::make_unique<state::ProviderContainer>(std::move(overrides));
  container->read(state::runtimeAppStateProvider);
  container->read(platformInfoProvider);
  return container;
}

}  // namespace qirvo::shell
