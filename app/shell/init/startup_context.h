#pragma once
// What each entry gathers before any provider container exists: the secure
// store's first-run clean-up, the OS version, the package record, the preference
// store, the native library's service, the directories and the window and
// render controllers. The interactive start computes it once per process.
#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/shell/startup/app_path.h"
#include "app/shell/startup/package_info.h"
#include "app/shell/startup/single_instance.h"
#include "app/shell/window/system.h"
#include "app/shell/startup/vuvadar_service.h"
#include "app/shell/window/window_controller.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::platform {
class Messenger;
class WindowManager;
}  // namespace qirvo::platform
namespace qirvo::state {
class PreferenceComponent;
class PreferenceStore;
class SecureStorage;
}  // namespace qirvo::state

namespace qirvo::shell {

class CrashManager;
class FrameDispatcher;
class RenderController;
class TimerRegistry;

struct StartupContext {
  std::int64_t osMajorVersion = 0;
  PackageInfo packageInfo;
  std::shared_ptr<state::PreferenceStore> preferenceStore;
  std::shared_ptr<System> system;
  std::shared_ptr<AppPath> appPath;
  std::shared_ptr<WindowController> windowController;
  std::shared_ptr<RenderController> renderController;
  std::shared_ptr<VuvaDarService> vuvaDarService;
  // What the preference store loads through and times itself by; kept alive here.
  std::shared_ptr<state::PreferenceComponent> preferenceComponent;
  std::shared_ptr<async::TimerFactory> timers;
};

// The context remembered for the process by a run with cache true.
struct StartupContextCache {
  std::optional<StartupContext> context;
};
StartupContextCache& processStartupContextCache();

// What prepareStartupContext works with. The messenger and the library's start
// are required; the rest defaults to the host's channels and the real platform.
struct StartupEnvironment {
  platform::Messenger* messenger = nullptr;
  VuvaDarInitialize initializeVuvaDar;
  std::shared_ptr<state::PreferenceComponent> preferences;  // none: the preference file in homeDir
  std::shared_ptr<async::TimerFactory> timers;              // none: the system timers
  PackageInfoSource packageInfo;                            // none: the host's package channel
  OsMajorVersionSource osMajorVersion;                      // none: the reported macOS version
  std::optional<PathLookups> pathLookups;                   // none: the host's path channel
  std::shared_ptr<platform::WindowManager> windowManager;   // none: the host's window channel
  // The engine view's frames; none: the render controller drives nothing.
  std::function<std::unique_ptr<FrameDispatcher>()> frameDispatcher;
  TimerRegistry* timerRegistry = nullptr;  // none: the process's registry
  InstanceEndpoint instanceEndpoint = shell::instanceEndpoint();
  ProcessExit exit;                              // none: flush the logs and exit
  StartupContextCache* cache = nullptr;          // none: the process's
  QString executableDir;                         // empty: the running executable's
  QString homeDir;                               // empty: the application-support setting
};

// Empties the secure store once per installation of the preference file: when
// the preferences load and the install marker is not true, deletes every entry
// and sets the marker. A failed marker write passes through.
QCoro::Task<void> clearOnReinstall(std::shared_ptr<state::SecureStorage> secureStorage,
                                   std::shared_ptr<state::PreferenceComponent> preferences,
                                   std::shared_ptr<async::TimerFactory> timers);

// The twelve steps; a failure of the library's start, of the OS version or of the
// marker write ends it and leaves nothing cached.
QCoro::Task<StartupContext> prepareStartupContext(CrashManager& crashManager, std::shared_ptr<System> system,
                                                  StartupEnvironment environment, bool cache = true);

// The step before the process ends: disposes the native library's service of
// the context remembered for the process (its calls drained) and forgets that
// context, so that the library's exit hook runs with no listener of ours and no
// static destructor tears the context down under the library's threads. Safe
// to call twice.
void releaseStartupContextForExit();

// "version=14, app_version=..., ..." in the record's order.
std::vector<std::pair<QString, QString>> startupRecord(std::int64_t osMajorVersion, const PackageInfo& package);

}  // namespace qirvo::shell
