// The application's exit on AppController with the stand-in core as a real
// child process: the five cleanup steps and their log, failing steps, the 3 s
// watchdog over a core that ignores SIGTERM, the close request and the
// termination route.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/core/control/system_proxy_platform.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/platform/messenger.h"
#include "app/platform/window_ext_client.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/registry_services.h"
#include "app/core/providers/tray_state_provider.h"
#include "app/shell/tray/tray_controller.h"
#include "app/shell/window/termination_route.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/fake_time.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/persist_storage.h"
#include "app/state/stores/config_store.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/core_control_objects.h"
#include "tests/support/fake_app_control.h"
#include "tests/support/placeholder_geo_files.h"
#include "tests/support/recording_window_manager.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ThrowingSystemProxy : public test::RecordingSystemProxyPlatform {
 public:
  QCoro::Task<bool> clearAll() override {
    throw std::runtime_error("networksetup refused");
    co_return false;
  }
};

class ExitSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  void TearDown() override {
    network::systemProxyPlatformSlot() = nullptr;
    if (objects) {
      auto p = test::startProbe(objects->process.shutdownWithBudget());
      test::spinUntil([&] { return p.done(); }, 5s);
      time->advance(20s);
      test::spinUntil([&] { return p.done(); }, 5s);
    }
    controller.reset();
    objects.reset();
    if (brokenStore) brokenStore->dispose();
    brokenStore.reset();
    if (container) container->dispose();
  }

  // The container, the core objects over it and the controller; the stand-in
  // started with `scenario`.
  void make(const std::string& scenario = "", std::vector<state::Override> extra = {}) {
    network::systemProxyPlatformSlot() = proxy;
    storage = state::PersistStorage::create(std::make_shared<state::SecureStorage>(messenger));
    crash = std::make_unique<shell::CrashManager>(crashOptions());
    StdioCoreLimits limits;
    limits.terminateTimeout = 10s;  // a core that ignores SIGTERM hangs the shutdown past the watchdog
    limits.exitBudget = 10s;
    std::vector<state::Override> overrides = test::coreControlOverrides(
        {.paths = &paths,
         .crash = crash.get(),
         .timers = time.get(),
         .processTimers = nullptr,
         .geo = &geo,
         .runner = &runner,
         .limits = limits},
        {state::runtimeAppStateProvider.overrideWith(
             [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
         state::persistStorageProvider.overrideWithValue(storage)});
    std::vector<state::Override> exitOverrides = overrides;
    // Where the settings cannot be had, the exit still reaches the running core.
    exitOverrides.push_back(
        coreControllerProvider.overrideWith([this](state::Ref&) { return container->read(coreControllerProvider); }));
    for (auto& o : extra) overrides.push_back(o);
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    auto loaded = test::startProbe(container->readNotifier(state::configStoreProvider)->loaded());
    ASSERT_TRUE(test::spinUntil([&] { return loaded.done(); }));
    // The settings that cannot be had only where the exit reads them.
    exitContainer = container.get();
    if (!storeWorks) {
      exitOverrides.push_back(state::configStoreProvider.overrideWith(
          []() -> std::shared_ptr<state::ConfigStore> { throw std::runtime_error("settings file is read-only"); }));
      for (auto& o : extra) exitOverrides.push_back(o);
      brokenStore = std::make_unique<state::ProviderContainer>(std::move(exitOverrides));
      exitContainer = brokenStore.get();
    }

    objects = std::make_unique<test::CoreControlObjects>(*container);
    if (!scenario.empty()) qputenv("QIRVO_STANDIN_SCENARIO", QByteArray::fromStdString(scenario));
    auto started = test::startProbe(objects->controller.preload());
    ASSERT_TRUE(test::spinUntil([&] { return started.done(); }, 15s));
    qunsetenv("QIRVO_STANDIN_SCENARIO");
    ASSERT_EQ(started.value(), QString());
    pid = static_cast<pid_t>(*objects->process.processId());

    controller = std::make_unique<AppController>(
        *exitContainer, AppController::Dependencies{.system = [this] { return shell::System{window, false}; },
                                                .core = nullptr,
                                                .vpn = nullptr,
                                                .proxyMode = nullptr,
                                                .configApply = nullptr,
                                                .executor = &objects->executor,
                                                .presenter = nullptr});
  }
  shell::CrashManagerOptions crashOptions() {
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((dir.path() / "logs").string());
    o.installHooks = false;
    return o;
  }

  // The EXIT lines, without their tag.
  static std::vector<QString> exitLines() {
    std::vector<QString> out;
    for (const QString& line : shell::viewerLogBuffer().lines()) {
      const auto at = line.indexOf(QStringLiteral("[EXIT] "));
      if (at >= 0) out.push_back(line.mid(at + 7).section(QLatin1Char('\n'), 0, 0));
    }
    return out;
  }
  static bool logged(const QString& text) {
    for (const auto& l : shell::viewerLogBuffer().lines())
      if (l.contains(text)) return true;
    return false;
  }
  bool coreGone() const { return ::kill(pid, 0) != 0; }
  void exitToEnd() {
    auto p = test::startProbe(controller->exit());
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }, 10s));
    p.value();
  }

  test::TempDir dir{"exit-sequence"};
  fs::path home = dir.path() / "home";
  shell::AppPath paths{QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")), QString::fromStdString(home.string())};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  platform::Messenger messenger;
  test::FakeSecureHost host{messenger};
  std::shared_ptr<state::PersistStorage> storage;
  std::shared_ptr<test::RecordingSystemProxyPlatform> proxy = std::make_shared<test::RecordingSystemProxyPlatform>();
  std::shared_ptr<test::RecordingWindowManager> windows = std::make_shared<test::RecordingWindowManager>();
  std::vector<int> exits;
  std::shared_ptr<shell::WindowController> window =
      std::make_shared<shell::WindowController>(nullptr, nullptr, windows, [this](int code) { exits.push_back(code); });
  test::PlaceholderGeoFiles geo{home};
  platform::ProcessCommandRunner runner;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<shell::CrashManager> crash;
  std::unique_ptr<test::CoreControlObjects> objects;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<state::ProviderContainer> brokenStore;
  state::ProviderContainer* exitContainer = nullptr;
  pid_t pid = 0;
  bool storeWorks = true;
};

const std::vector<QString> kAllSteps{"Flushing config...", "Stopping system proxy...", "Restoring DNS...",
                                     "Stopping VPN...",    "Shutting down core...",    "Cleanup completed"};

TEST_F(ExitSequenceTest, AllStepsRunInOrderAndTheProcessEndsWithZero) {
  make();
  exitToEnd();
  EXPECT_EQ(exitLines(), kAllSteps) << "the DNS step without a manager succeeds doing nothing";
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(exitContainer->read(state::runtimeAppStateProvider).isUserDisconnected);
  EXPECT_EQ(proxy->clears, 1);
  EXPECT_TRUE(host.store.count(state::PersistStorage::storageKey(state::kConfigKey))) << "the settings were written";
  EXPECT_TRUE(test::spinUntil([&] { return coreGone(); }));
  EXPECT_EQ(time->pendingTimerCount(), 0u) << "the watchdog is cancelled";
  EXPECT_TRUE(logged("enter destroy #1 preempt=true"));
}

TEST_F(ExitSequenceTest, ASecondExitDoesNothing) {
  make();
  auto first = test::startProbe(controller->exit());
  auto second = test::startProbe(controller->exit());
  EXPECT_TRUE(second.done()) << "it returns at once";
  ASSERT_TRUE(test::spinUntil([&] { return first.done(); }, 10s));
  exitToEnd();
  EXPECT_EQ(exits, std::vector<int>{0});
  const std::vector<QString> lines = exitLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), QStringLiteral("Flushing config...")), 1);
}

TEST_F(ExitSequenceTest, FailingStepsAreLoggedWithTheirStackAndNamedInOrder) {
  struct Case {
    const char* name;
    bool storeFails;
    bool proxyFails;
    QString summary;
  };
  for (const Case& c : {Case{"flush fails", true, false, "Cleanup completed with failed steps: flush config"},
                        Case{"proxy fails", false, true, "Cleanup completed with failed steps: stop system proxy"},
                        Case{"both fail", true, true,
                             "Cleanup completed with failed steps: flush config, stop system proxy"}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    shell::viewerLogBuffer().clear();
    exits.clear();
    proxy = c.proxyFails ? std::make_shared<ThrowingSystemProxy>() : std::make_shared<test::RecordingSystemProxyPlatform>();
    storeWorks = !c.storeFails;
    make();
    exitToEnd();
    const std::vector<QString> lines = exitLines();
    if (c.storeFails) { EXPECT_TRUE(logged("Cleanup step failed (flush config): settings file is read-only")); }
    if (c.proxyFails) { EXPECT_TRUE(logged("Cleanup step failed (stop system proxy): networksetup refused")); }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), QStringLiteral("Shutting down core...")), 1) << "later steps run";
    EXPECT_EQ(lines.back(), c.summary);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(test::spinUntil([&] { return coreGone(); }));
  }
}

TEST_F(ExitSequenceTest, AHangingCoreShutdownIsCutShortByTheWatchdog) {
  make(R"({"start":"ignore-sigterm"})");
  auto p = test::startProbe(controller->exit());
  ASSERT_TRUE(test::spinUntil([&] { return logged("enter destroy #1"); }, 10s));
  time->advance(AppController::kExitWatchdog - 1ms);
  EXPECT_FALSE(logged("Cleanup timeout, forcing exit"));
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(coreGone()) << "the core ignores SIGTERM";
  time->advance(1ms);
  EXPECT_TRUE(logged("[EXIT] Cleanup timeout, forcing exit"));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(test::spinUntil([&] { return coreGone(); }, 5s)) << "SIGKILL, long before the 10 s SIGTERM wait";
  EXPECT_FALSE(logged("escalating to SIGKILL"));
}

TEST_F(ExitSequenceTest, ForceKillEndsTheStartedOrTheTrackedProcess) {
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "tracked while it ignores SIGTERM" : "started");
    TearDown();
    make(R"({"start":"ignore-sigterm"})");
    std::optional<test::AsyncProbe<void>> stop;
    if (stopping) {
      stop = test::startProbe(objects->process.stop());
      ASSERT_TRUE(test::spinUntil([&] { return objects->process.trackedProcessCount() == 1; }));
      ASSERT_FALSE(objects->process.processId());
    }
    EXPECT_FALSE(coreGone());
    forceKillCore(objects->controller);
    EXPECT_TRUE(test::spinUntil([&] { return coreGone(); }, 5s));
  }
}

TEST_F(ExitSequenceTest, CloseHidesToTheTrayWithMinimizeOnExitElseExits) {
  make();
  auto store = container->readNotifier(state::configStoreProvider);
  const state::AppSettingProps settings = container->read(state::configStoreProvider).appSetting;
  store->setAppSetting(settings.with(&state::AppSettingProps::minimizeOnExit, true));
  auto hide = test::startProbe(controller->handleCloseRequest());
  ASSERT_TRUE(test::spinUntil([&] { return hide.done(); }));
  EXPECT_TRUE(windows->calls.contains(QStringLiteral("hide")));
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(controller->exiting());

  store->setAppSetting(settings.with(&state::AppSettingProps::minimizeOnExit, false));
  auto close = test::startProbe(controller->handleCloseRequest());
  ASSERT_TRUE(test::spinUntil([&] { return close.done(); }, 10s));
  EXPECT_EQ(exitLines(), kAllSteps);
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ExitSequenceTest, TheTerminationRouteRunsTheWholeSequence) {
  std::shared_ptr<AppController> shared;
  make("", {appControllerProvider.overrideWith([this, &shared](state::Ref&) { return shared; })});
  shared = std::shared_ptr<AppController>(controller.get(), [](AppController*) {});
  struct Stream : platform::StreamHandler {
    std::optional<platform::EventSink> sink;
    std::optional<platform::ChannelError> onListen(const QVariant&, platform::EventSink s) override {
      sink = s;
      return std::nullopt;
    }
    std::optional<platform::ChannelError> onCancel(const QVariant&) override { return std::nullopt; }
  };
  auto stream = std::make_shared<Stream>();
  messenger.setStreamHandler(QString::fromLatin1(platform::kWindowExtEventsChannel), stream);
  shell::TerminationRoute route(messenger, *container);
  route.start();
  ASSERT_TRUE(test::spinUntil([&] { return stream->sink.has_value(); }));
  stream->sink->success(QStringLiteral("onTerminate"));
  ASSERT_TRUE(test::spinUntil([&] { return !exits.empty(); }, 10s));
  EXPECT_EQ(exitLines(), kAllSteps);
}

// The DNS the app captured through the core is put back by the exit itself, and
// the emulator shows it right after the exit; a restore the tool refuses fails
// the step, and the summary names it instead of claiming a clean exit.
TEST_F(ExitSequenceTest, TheDnsStepRestoresTheCapturedDnsOrFailsNamingIt) {
  struct Row {
    const char* name;
    bool refused;
  };
  for (const Row& row : {Row{"restored", false}, Row{"refused", true}}) {
    SCOPED_TRACE(row.name);
    TearDown();
    shell::viewerLogBuffer().clear();
    exits.clear();
    macos_tools::MacosToolsSandbox sandbox{dir.path() / (std::string("root-") + row.name)};
    sandbox.setState(macos_tools::defaultState());
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    const auto wifiDns = [&] {
      QStringList out;
      const macos_tools::json state = sandbox.state();
      for (const auto& service : state["services"])
        if (service["name"] == "Wi-Fi")
          for (const auto& d : service["dns"]) out << QString::fromStdString(d.get<std::string>());
      return out;
    };
    network::MacosDnsManager::Dependencies deps;
    deps.homeDir = [this]() -> QCoro::Task<QString> { co_return QString::fromStdString(home.string()); };
    deps.probe = std::make_shared<const network::MacNetworkProbe>(std::make_shared<platform::ProcessCommandRunner>());
    deps.core = network::MacDnsCoreActions::of([this]() -> CoreController* { return objects ? &objects->controller : nullptr; });
    auto manager = std::make_shared<network::MacosDnsManager>(deps);
    make("", {network::macosDnsManagerProvider.overrideWithValue(manager)});
    const auto settle = [](async::Future<void> f) {
      auto p = test::startProbe([](async::Future<void> done) -> QCoro::Task<> { co_await done; }(std::move(f)));
      return test::spinUntil([&] { return p.done(); }, 20s);
    };
    ASSERT_TRUE(settle(manager->reconcileQueued()));
    ASSERT_TRUE(settle(manager->enableCapture()));
    ASSERT_EQ(wifiDns(), QStringList{network::kAppliedMacDns});
    if (row.refused)
      sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setdnsservers"}}, {"exitCode", 4}, {"stderr", "denied"}});

    exitToEnd();
    EXPECT_EQ(exits, std::vector<int>{0});
    const std::vector<QString> lines = exitLines();
    if (!row.refused) {
      EXPECT_EQ(wifiDns(), QStringList()) << "automatic again, right after the exit";
      EXPECT_EQ(lines, kAllSteps);
      EXPECT_FALSE(fs::exists(home / network::MacosDnsManager::kLeasesFileName));
    } else {
      EXPECT_EQ(wifiDns(), QStringList{network::kAppliedMacDns});
      EXPECT_TRUE(logged("[EXIT] Cleanup step failed (restore macOS DNS): DNS of Wi-Fi not restored: it is 223.5.5.5, "
                         "not automatic"))
          << shell::viewerLogBuffer().lines().join('\n').toStdString();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), QStringLiteral("Cleanup completed")), 0);
      EXPECT_EQ(lines.back(), QStringLiteral("Cleanup completed with failed steps: restore macOS DNS"));
      EXPECT_TRUE(fs::exists(home / network::MacosDnsManager::kLeasesFileName)) << "kept for the next start";
    }
    manager->dispose();
    qunsetenv("QIRVO_TOOL_ROOT");
  }
}

class RecordingTray : public shell::TrayController {
 public:
  std::vector<bool> forced;
  std::vector<TrayState> states;
  Actions last;
  QCoro::Task<void> updateMenu(bool force, TrayState state, Actions actions) override {
    forced.push_back(force);
    states.push_back(state);
    last = std::move(actions);
    co_return;
  }
};

TEST_F(ExitSequenceTest, TheTrayGetsTheStateAndTheActionsOrIsLeftAloneWhenAbsent) {
  auto tray = std::make_shared<RecordingTray>();
  std::shared_ptr<shell::TrayController> row = tray;
  make("", {shell::trayControllerProvider.overrideWith([&row](state::Ref&) { return row; })});
  auto p = test::startProbe(controller->updateTray(true));
  ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
  p.value();
  ASSERT_EQ(tray->forced, std::vector<bool>{true});
  EXPECT_EQ(tray->states[0], container->read(trayStateProvider));
  ASSERT_TRUE(tray->last.exit);
  auto quit = test::startProbe(tray->last.exit());
  ASSERT_TRUE(test::spinUntil([&] { return quit.done(); }, 10s));
  EXPECT_EQ(exitLines(), kAllSteps) << "the tray's Exit is the exit sequence";
}

TEST_F(ExitSequenceTest, WithoutATrayControllerNothingHappens) {
  make("", {shell::trayControllerProvider.overrideWithValue(nullptr)});
  auto p = test::startProbe(controller->updateTray(false));
  ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
  EXPECT_TRUE(p.succeeded());
}

}  // namespace
}  // namespace qirvo::core
