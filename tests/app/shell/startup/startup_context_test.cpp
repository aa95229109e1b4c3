#include "app/shell/init/startup_context.h"

#include <gtest/gtest.h>

#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/state/async/fake_time.h"
#include "app/state/persist/preference_file.h"
#include "app/state/persist/preference_store.h"
#include "app/state/provider/state_error.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/recording_window_manager.h"
#include "tests/support/temp_dir.h"

namespace qirvo::shell {
namespace {

using test::logged;
using test::loggedCount;
using test::loggedLines;

struct FakeLibrary final : VuvaDarService {
  void dispose() override {}
};

// A preference component that never answers.
struct SilentPreferences final : state::PreferenceComponent {
  async::Completer<std::shared_ptr<state::Preferences>> never;
  QCoro::Task<std::shared_ptr<state::Preferences>> getInstance() override { co_return co_await never.future(); }
};

QCoro::Task<PackageInfo> reportedPackage(QString version) {
  PackageInfo info = fallbackPackageInfo();
  info.version = version;
  info.buildNumber = QStringLiteral("42");
  co_return info;
}
QCoro::Task<PackageInfo> noPackage() {
  throw std::runtime_error("no package component");
  co_return PackageInfo{};
}
QCoro::Task<std::optional<QString>> directory(QString d) { co_return d; }

class StartupContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewerLogBuffer().clear();
    host.store = {{"site_code", "abc"}, {"qirvo_persist.config", "{}"}};
    crash.init();
  }

  StartupEnvironment environment() {
    StartupEnvironment env;
    env.messenger = &messenger;
    env.initializeVuvaDar = [this]() -> QCoro::Task<std::shared_ptr<VuvaDarService>> {
      ++initializations;
      appLogger().tagInfo(QStringLiteral("VuvaDar"), QStringLiteral("Checking library availability..."));
      if (!libraryPresent) throw state::StateError(kVuvaDarUnavailable);
      co_return std::make_shared<FakeLibrary>();
    };
    env.preferences = preferences;
    env.timers = time;
    env.packageInfo = [] { return reportedPackage(QStringLiteral("1.0")); };
    env.osMajorVersion = [] { return 14; };
    env.pathLookups = PathLookups{[] { return directory("/s"); }, [] { return directory("/t"); },
                                  [] { return directory("/c"); }, [] { return directory("/d"); }};
    env.windowManager = windows;
    env.timerRegistry = &registry;
    env.exit = [this](int code) { exits.push_back(code); };
    env.cache = &cache;
    env.executableDir = QStringLiteral("/opt/bin");
    env.homeDir = QString::fromStdString(home.str());
    return env;
  }
  StartupContext prepare(bool useCache = true) {
    return QCoro::waitFor(prepareStartupContext(crash, std::make_shared<System>(), environment(), useCache));
  }
  bool markerWritten() const {
    const auto values = state::readPreferenceFile(QString::fromStdString((home / state::kPreferenceFileName).string()));
    return values.value(state::kSecureStorageInstallMarker, false);
  }
  std::size_t deleteAllCalls() const {
    return std::size_t(std::count_if(host.calls.begin(), host.calls.end(),
                                     [](const auto& c) { return c.method == QStringLiteral("deleteAll"); }));
  }

  test::TempDir home{"startup"};
  platform::Messenger messenger;
  test::FakeSecureHost host{messenger};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  TimerRegistry registry{*time};
  std::shared_ptr<state::PreferenceComponent> preferences = std::make_shared<state::PreferenceFileComponent>(
      [this] { return QString::fromStdString(home.str()); });
  std::shared_ptr<test::RecordingWindowManager> windows = std::make_shared<test::RecordingWindowManager>();
  CrashManager crash{CrashManagerOptions{.crashLogDirectory = QString::fromStdString(home.str()),
                                         .appVersion = {},
                                         .reporter = nullptr,
                                         .clock = time,
                                         .installHooks = false}};
  StartupContextCache cache;
  int initializations = 0;
  bool libraryPresent = true;
  std::vector<int> exits;
};

TEST_F(StartupContextTest, TheFirstStartEmptiesTheSecureStoreOnceAndLogsInOrder) {
  const StartupContext context = prepare(false);
  EXPECT_EQ(deleteAllCalls(), 1u);
  EXPECT_TRUE(host.store.empty());
  EXPECT_TRUE(markerWritten());

  const std::vector<std::string> lines = loggedLines();
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const std::string golden =
      "[INFO] [APP] Startup data prepared | version=14, app_version=0.17.5+22a756ce | release | macos-amd64, "
      "package=org.qirvo.vpn, build_number=42, git_commit_hash=22a756ce, artifact_target=macos-amd64, "
      "distribution_channel=";
  ASSERT_LT(at(golden), std::ptrdiff_t(lines.size())) << testing::PrintToString(lines);
  EXPECT_LT(at("[INFO] [STORAGE] 初始化完成"), at("[INFO] [VuvaDar] Checking library availability..."));
  EXPECT_LT(at("[INFO] [VuvaDar] Checking library availability..."), at(golden));
  const QStringList runtime = crash.runtimeLogSnapshot();
  EXPECT_TRUE(std::any_of(runtime.begin(), runtime.end(), [](const QString& l) {
    return l.endsWith(QStringLiteral("[IMPORTANT] Startup data prepared | version=14, app_version=0.17.5+22a756ce | "
                                     "release | macos-amd64, package=org.qirvo.vpn, build_number=42, "
                                     "git_commit_hash=22a756ce, artifact_target=macos-amd64, distribution_channel="));
  })) << runtime.join("\n").toStdString();

  EXPECT_EQ(context.osMajorVersion, 14);
  EXPECT_EQ(context.packageInfo.version, "0.17.5");
  EXPECT_EQ(context.system->windowController, context.windowController);
  EXPECT_FALSE(context.windowController->windowReady());
  EXPECT_FALSE(context.renderController->paused());
  EXPECT_EQ(context.appPath->homeDir(), QString::fromStdString(home.str()));
  EXPECT_TRUE(windows->calls.isEmpty()) << "nothing is set up yet";

  host.store["site_code"] = "kept";
  prepare(false);
  EXPECT_EQ(deleteAllCalls(), 1u) << "the second start deletes nothing";
  EXPECT_EQ(host.store.at("site_code"), "kept");
}

TEST_F(StartupContextTest, PreferencesThatTimeOutSkipTheCleanUp) {
  preferences = std::make_shared<SilentPreferences>();
  auto run = test::startProbe(prepareStartupContext(crash, std::make_shared<System>(), environment(), false));
  time->advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(run.done());
  time->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::spinUntil([&] { return run.done(); }));
  EXPECT_TRUE(run.succeeded());
  EXPECT_TRUE(logged("[WARNING] [STORAGE] clearOnReinstall skipped: prefs unavailable"))
      << testing::PrintToString(loggedLines());
  EXPECT_EQ(deleteAllCalls(), 0u);
  EXPECT_EQ(host.store.size(), 2u);
}

TEST_F(StartupContextTest, AFailingPackageComponentGivesTheFallbackRecord) {
  StartupEnvironment env = environment();
  env.packageInfo = noPackage;
  const StartupContext context =
      QCoro::waitFor(prepareStartupContext(crash, std::make_shared<System>(), std::move(env), false));
  EXPECT_EQ(context.packageInfo, fallbackPackageInfo());
  EXPECT_EQ(loggedCount("[INFO] [PACKAGE_INFO] Failed to get package info: no package component"), 1u);
  EXPECT_EQ(loggedCount("package=org.qirvo.vpn, build_number=0, "), 1u);
}

TEST_F(StartupContextTest, OnlyACacheTrueRunFillsOrReadsTheCache) {
  const StartupContext a = prepare(false);
  const StartupContext b = prepare(false);
  EXPECT_NE(a.windowController, b.windowController);
  EXPECT_EQ(initializations, 2);
  EXPECT_FALSE(cache.context);

  const StartupContext c = prepare(true);
  const StartupContext d = prepare(true);
  EXPECT_EQ(initializations, 3);
  EXPECT_EQ(c.windowController, d.windowController);
  const StartupContext e = prepare(false);
  EXPECT_EQ(initializations, 4);
  EXPECT_EQ(cache.context->windowController, c.windowController) << "a cache-false run leaves the cached one";
}

TEST_F(StartupContextTest, AMissingLibraryFailsWritesNoRecordAndCachesNothing) {
  libraryPresent = false;
  auto run = test::startProbe(prepareStartupContext(crash, std::make_shared<System>(), environment(), true));
  ASSERT_TRUE(test::spinUntil([&] { return run.done(); }));
  ASSERT_TRUE(run.failed<state::StateError>());
  try {
    std::rethrow_exception(run.error());
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), "VuvaDar library is unavailable on this platform");
  }
  EXPECT_EQ(loggedCount("Startup data prepared"), 0u);
  const QStringList runtime = crash.runtimeLogSnapshot();
  EXPECT_FALSE(runtime.join("\n").contains("Startup data prepared"));
  EXPECT_FALSE(cache.context);

  libraryPresent = true;
  const StartupContext later = prepare(true);
  EXPECT_EQ(initializations, 2) << "the next call starts afresh";
  EXPECT_TRUE(cache.context);
}

TEST_F(StartupContextTest, TheRecordKeysInOrder) {
  QStringList keys;
  for (const auto& [key, value] : startupRecord(14, fallbackPackageInfo())) keys << key;
  EXPECT_EQ(keys, (QStringList{"version", "app_version", "package", "build_number", "git_commit_hash",
                               "artifact_target", "distribution_channel"}));
}

}  // namespace
}  // namespace qirvo::shell
