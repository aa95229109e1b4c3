#include "app/shell/init/startup_context.h"

#include "app/shell/settings/shared_settings.h"
#include "app/platform/window_manager.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/state/async/timer_factory.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/preference_file.h"
#include "app/state/persist/preference_store.h"
#include "app/state/persist/secure_storage.h"
#include "qirvo/build_secrets.h"

namespace qirvo::shell {

namespace {

const QString kStorageTag = QStringLiteral("STORAGE");

QString fromView(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

// Frames of no view: for entries that show nothing.
struct NoFrames final : FrameDispatcher {
  void detachFrameHandlers() override {}
  void attachFrameHandlers() override {}
  void scheduleFrame() override {}
  void renderOneFrame() override {}
};

}  // namespace

StartupContextCache& processStartupContextCache() {
  static StartupContextCache cache;
  // The process exit releases what the cache holds (the native library first).
  static const bool releaseOnExit = (setBeforeProcessExit(releaseStartupContextForExit), true);
  (void)releaseOnExit;
  return cache;
}

void releaseStartupContextForExit() {
  StartupContextCache& cache = processStartupContextCache();
  if (cache.context && cache.context->vuvaDarService) cache.context->vuvaDarService->disposeForExit();
  cache.context.reset();
}

std::vector<std::pair<QString, QString>> startupRecord(std::int64_t osMajorVersion, const PackageInfo& package) {
  return {
      {QStringLiteral("version"), QString::number(osMajorVersion)},
      {QStringLiteral("app_version"), appVersionLabel(package.version)},
      {QStringLiteral("package"), package.packageName},
      {QStringLiteral("build_number"), package.buildNumber},
      {QStringLiteral("git_commit_hash"), fromView(build::gitCommitHash())},
      {QStringLiteral("artifact_target"), fromView(build::artifactTarget())},
      {QStringLiteral("distribution_channel"), fromView(build::distributionChannel())},
  };
}

QCoro::Task<void> clearOnReinstall(std::shared_ptr<state::SecureStorage> secureStorage,
                                   std::shared_ptr<state::PreferenceComponent> preferences,
                                   std::shared_ptr<async::TimerFactory> timers) {
  const std::shared_ptr<state::Preferences> prefs = co_await state::loadPreferences(*preferences, *timers);
  if (!prefs) {
    appLogger().tagWarn(kStorageTag, QStringLiteral("clearOnReinstall skipped: prefs unavailable"));
    co_return;
  }
  if (prefs->getBool(state::kSecureStorageInstallMarker).value_or(false)) co_return;
  try {
    co_await secureStorage->deleteAll();  // queued behind any other secure-store operation
  } catch (...) {
    appLogger().tagWarn(kStorageTag, QStringLiteral("deleteAll() 失败: ") + describeErrorForLog(std::current_exception()));
  }
  co_await prefs->setBool(state::kSecureStorageInstallMarker, true);
}

QCoro::Task<StartupContext> prepareStartupContext(CrashManager& crashManager, std::shared_ptr<System> system,
                                                  StartupEnvironment env, bool cache) {
  StartupContextCache& cached = env.cache ? *env.cache : processStartupContextCache();
  if (cache && cached.context) {
    StartupContext remembered = *cached.context;  // a copy: the cache keeps its own
    co_return remembered;
  }
  if (!env.messenger) throw std::logic_error("prepareStartupContext needs the host messenger");
  if (!env.initializeVuvaDar) throw std::logic_error("prepareStartupContext needs the library's start");
  platform::Messenger& messenger = *env.messenger;
  auto timers = env.timers ? env.timers : std::make_shared<async::SystemTimerFactory>();
  auto preferences = env.preferences;
  if (!preferences) {
    const QString home = env.homeDir.isEmpty() ? platform::applicationSupportDirectory() : env.homeDir;
    // Every store below writes there: a directory the app cannot use ends the
    // start now, with its name, rather than at the first failed write.
    ensureApplicationSupportDirectory(home);
    preferences = std::make_shared<state::PreferenceFileComponent>([home] { return home; });
  }

  // 2. The secure store's client (its host channel once per process).
  std::shared_ptr<state::SecureStorage> secureStorage = state::createSecureStorage(messenger);
  // 3.
  co_await clearOnReinstall(secureStorage, preferences, timers);
  // 4, 5.
  const std::int64_t version = co_await readOsMajorVersion(env.osMajorVersion);
  // A named source: g++ 12 destroys a temporary inside co_await twice.
  PackageInfoSource packageSource = env.packageInfo ? env.packageInfo : hostPackageInfo(messenger);
  const PackageInfo package = co_await readPackageInfo(std::move(packageSource));
  // 6. Loads on after this returns.
  auto preferenceStore = std::make_shared<state::PreferenceStore>(*preferences, *timers);
  // 7. Logs its own progress; a failure ends the preparation here.
  std::shared_ptr<VuvaDarService> library = co_await env.initializeVuvaDar();
  // 8.
  auto appPath = std::make_shared<AppPath>(system, env.pathLookups ? *env.pathLookups : hostPathLookups(messenger),
                                           env.executableDir, env.homeDir);
  // 9.
  TimerRegistry& registry = env.timerRegistry ? *env.timerRegistry : TimerRegistry::instance();
  auto renderController = std::make_shared<RenderController>(
      env.frameDispatcher ? env.frameDispatcher() : std::make_unique<NoFrames>(), registry);
  // 10.
  auto windowManager = env.windowManager ? env.windowManager
                                         : std::shared_ptr<platform::WindowManager>(
                                               platform::WindowManagerClient::of(messenger));
  auto windowController = std::make_shared<WindowController>(
      std::make_shared<SingleInstanceServer>(env.instanceEndpoint), renderController, windowManager, env.exit);
  system->windowController = windowController;
  // 11.
  const auto record = startupRecord(version, package);
  crashManager.logImportant(QStringLiteral("Startup data prepared"), record);
  QStringList entries;
  for (const auto& [key, value] : record) entries << key + QLatin1Char('=') + value;
  appLogger().tagInfo(QStringLiteral("APP"), QStringLiteral("Startup data prepared | ") + entries.join(QStringLiteral(", ")));
  // 12.
  StartupContext context{version,          package,          preferenceStore, system,      appPath,
                         windowController, renderController, library,         preferences, timers};
  if (cache) cached.context = context;
  co_return context;
}

}  // namespace qirvo::shell
