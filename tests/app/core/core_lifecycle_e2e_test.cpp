// The core lifecycle end to end: the stand-in core as a real child process,
// installed and "authorised" through the macOS tools emulator in a private
// sysroot, the objects built as the application builds them. No test may leave
// a set-ID bit or a foreign owner behind.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <filesystem>
#include <fstream>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/core_control_objects.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"
#include "tests/support/placeholder_geo_files.h"

namespace qirvo::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using state::CoreStatus;


class CoreLifecycleEndToEnd : public testing::Test {
 protected:
  test::TempDir dir{"core-lifecycle"};
  test::SetIdGuard setIdGuard{dir.path()};
  macos_tools::MacosToolsSandbox box{dir.path() / "root"};
  fs::path home = dir.path() / "home";
  fs::path shipped = fs::path(qgetenv("QIRVO_BIN_DIR").toStdString()) / "QirvoVPNCore";
  shell::AppPath paths{QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")), QString::fromStdString(home.string())};
  std::unique_ptr<shell::CrashManager> crash = quietCrashManager(dir.path() / "logs");
  async::SystemTimerFactory processTimers;
  async::FakeTime lifecycleTime;
  qirvo::test::PlaceholderGeoFiles geo{home};
  // The rows on fake time, the core process's own waits on the system's.
  test::SettingsContainer settings{test::coreControlOverrides({.paths = &paths,
                                                               .crash = crash.get(),
                                                               .timers = &lifecycleTime,
                                                               .processTimers = &processTimers,
                                                               .geo = &geo,
                                                               .runner = nullptr,
                                                               .limits = limits()})};
  std::unique_ptr<test::CoreControlObjects> core;

  static std::unique_ptr<shell::CrashManager> quietCrashManager(const fs::path& logs) {
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(logs.string());
    o.installHooks = false;
    return std::make_unique<shell::CrashManager>(o);
  }
  static StdioCoreLimits limits() {
    StdioCoreLimits limits;
    limits.startupProbeTimeouts = {2s, 2s, 2s};
    limits.requestTimeout = 3s;
    limits.terminateTimeout = 500ms;
    limits.exitBudget = 500ms;
    return limits;
  }

  void SetUp() override {
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(box.root().string()));
    shell::viewerLogBuffer().clear();
    core = std::make_unique<test::CoreControlObjects>(settings.container);
  }
  void TearDown() override {
    if (core) await(core->process.shutdownWithBudget());
    core.reset();
    qunsetenv("QIRVO_TOOL_ROOT");
  }

  template <typename T>
  T await(QCoro::Task<T> task) {
    auto p = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }, 20s));
    return p.value();
  }
  void tun(bool on) { settings.editPatch([on](config::ClashConfig& c) { c.tun = c.tun.copyWith([on](config::Tun& t) { t.enable = on; }); }); }
  state::AppState appState() { return settings.container.read(state::runtimeAppStateProvider); }
  static bool logged(const QString& text) {
    for (const auto& l : shell::viewerLogBuffer().lines())
      if (l.contains(text)) return true;
    return false;
  }
  // The path the running core reports for itself.
  std::string runningFrom() {
    const QString text = await(core->process.collectTunDiagnostics(QStringLiteral("which")));
    const auto at = text.indexOf(QStringLiteral(" path="));
    return at < 0 ? std::string() : text.mid(at + 6).trimmed().toStdString();
  }
  static std::string canonical(const fs::path& p) { return fs::canonical(p).string(); }
};

TEST_F(CoreLifecycleEndToEnd, TunOffStartsTheShippedCoreWithoutInstallOrPrompt) {
  auto p = test::startProbe(core->lifecycle.preload(true));
  ASSERT_TRUE(test::spinUntil([&] { return core->process.isReady(); }, 20s));
  EXPECT_FALSE(p.done()) << "the minimum is not over";
  lifecycleTime.advance(CoreLifecycleService::kPreloadMinimum);
  ASSERT_TRUE(test::spinUntil([&] { return p.done(); }, 5s));
  EXPECT_TRUE(p.value().isOk());
  EXPECT_EQ(appState().coreStatus, CoreStatus::connected);
  EXPECT_TRUE(core->controller.isCoreReady());
  EXPECT_EQ(await(core->lifecycle.setupCore()), CoreSetupResult::ok());
  EXPECT_TRUE(await(core->controller.getIsInit()));

  EXPECT_EQ(runningFrom(), canonical(shipped));
  EXPECT_FALSE(fs::exists(home / "QirvoVPNCore"));
  EXPECT_TRUE(box.calls("osascript").empty());
  EXPECT_TRUE(box.calls("stat").empty());
}

TEST_F(CoreLifecycleEndToEnd, TunOnRefusedStartsTheCoreOnTheSystemProxyWithTheBanner) {
  tun(true);
  box.setOsascript("deny");
  const CorePreloadResult r = await(core->lifecycle.preload(false));
  EXPECT_TRUE(r.isOk());
  EXPECT_EQ(appState().coreStatus, CoreStatus::connected);
  EXPECT_TRUE(logged("管理员权限获取失败，后续配置应用会覆写为无 TUN"));
  ASSERT_FALSE(core->published.empty());
  EXPECT_EQ(core->published.back(), (ProxyModeState{false, true, true}));
  EXPECT_TRUE(appState().showTunPermissionBanner);
  EXPECT_EQ(appState().initPhase, state::InitPhase::requestingPermission);
  EXPECT_EQ(box.calls("osascript").size(), 1u);
  // The unprivileged copy runs; only its set-user-ID bit is missing.
  EXPECT_EQ(runningFrom(), canonical(home / "QirvoVPNCore"));
}

TEST_F(CoreLifecycleEndToEnd, ForcedRefusalFailsWithTheDnsMessageAndStartsNoProcess) {
  box.setOsascript("deny");
  const CorePreloadResult r = await(core->lifecycle.preload(true, true));
  EXPECT_EQ(r, CorePreloadResult::failed(CoreLifecycleService::kForcedPermissionFailure));
  EXPECT_EQ(appState().coreStatus, CoreStatus::disconnected);
  EXPECT_EQ(appState().startupErrorMessage, std::optional<std::string>(CoreLifecycleService::kForcedPermissionFailure));
  EXPECT_FALSE(core->process.processId().has_value());
  EXPECT_EQ(core->process.trackedProcessCount(), 0u);
  EXPECT_TRUE(core->published.empty()) << "a forced check does not switch the proxy mode";
  EXPECT_EQ(core->process.session(), 0);

  // Granted, the forced check goes on to the start, from the owned copy.
  box.setOsascript("grant");
  EXPECT_TRUE(await(core->lifecycle.preload(false, true)).isOk());
  EXPECT_EQ(appState().startupErrorMessage, std::nullopt);
  EXPECT_EQ(runningFrom(), canonical(home / "QirvoVPNCore"));
}

TEST_F(CoreLifecycleEndToEnd, GrantedRunsTheInstalledCopyAndASecondStartSkipsThePrompt) {
  tun(true);
  EXPECT_TRUE(await(core->lifecycle.preload(false)).isOk());
  EXPECT_TRUE(logged("管理员权限获取成功"));
  EXPECT_TRUE(await(core->admin.hasAdminOwnership()));
  EXPECT_EQ(runningFrom(), canonical(home / "QirvoVPNCore"));
  EXPECT_EQ(await(core->proxyMode.refresh()), (ProxyModeState{true, false, false}));

  shell::viewerLogBuffer().clear();
  EXPECT_TRUE(await(core->lifecycle.preload(false)).isOk());
  EXPECT_TRUE(logged("Already has admin permission, skip authorization"));
  EXPECT_EQ(box.calls("osascript").size(), 1u);
}

TEST_F(CoreLifecycleEndToEnd, TunPermissionAtRunTime) {
  const struct {
    const char* mode;
    bool owned;
    const char* line;
  } rows[] = {
      {"deny", false, "TUN 运行时管理员权限获取失败"},
      {"grant", true, "TUN 运行时管理员权限获取成功"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    box.setOsascript(row.mode);
    shell::viewerLogBuffer().clear();
    EXPECT_EQ(await(core->lifecycle.ensureTunPermission()), row.owned);
    EXPECT_TRUE(logged(row.line));
  }
  // Owned already: nothing asked, nothing logged.
  box.clearJournal();
  shell::viewerLogBuffer().clear();
  EXPECT_TRUE(await(core->lifecycle.ensureTunPermission()));
  EXPECT_TRUE(box.calls("osascript").empty());
  EXPECT_FALSE(logged("TUN 运行时"));
}

TEST_F(CoreLifecycleEndToEnd, ACoreThatExitsAtStartIsAFailedPreload) {
  qputenv("QIRVO_STANDIN_SCENARIO", R"({"start":"exit:3"})");
  const CorePreloadResult r = await(core->lifecycle.preload(false));
  qunsetenv("QIRVO_STANDIN_SCENARIO");
  ASSERT_FALSE(r.isOk());
  EXPECT_TRUE(r.message->contains(QStringLiteral("exitCode=3"))) << r.message->toStdString();
  EXPECT_EQ(appState().coreStatus, CoreStatus::disconnected);
  EXPECT_EQ(appState().startupErrorMessage, std::optional<std::string>(r.message->toStdString()));
  EXPECT_TRUE(logged("Core preload failed: "));
}

TEST_F(CoreLifecycleEndToEnd, ConnectAndQuietReconnectAfterALoss) {
  auto p = test::startProbe(core->lifecycle.connect(nullptr));
  ASSERT_TRUE(test::spinUntil([&] { return core->process.isReady(); }, 20s));
  lifecycleTime.advance(CoreLifecycleService::kPreloadMinimum);
  ASSERT_TRUE(test::spinUntil([&] { return p.done(); }, 20s));
  EXPECT_TRUE(p.value());
  EXPECT_FALSE(settings.container.read(coreSetupInProgressProvider));

  // A lost core: the recovery marks it disconnected and reconnects it.
  await(core->controller.shutdown());
  settings.runtime()->setCoreStatus(CoreStatus::disconnected);
  EXPECT_EQ(await(core->lifecycle.reconnectIfDisconnected()), SilentReconnectOutcome::recovered);
  EXPECT_EQ(appState().coreStatus, CoreStatus::connected);
  EXPECT_TRUE(await(core->controller.getIsInit())) << "initialised again";
  EXPECT_FALSE(settings.container.read(coreSetupInProgressProvider));
}

}  // namespace
}  // namespace qirvo::core
