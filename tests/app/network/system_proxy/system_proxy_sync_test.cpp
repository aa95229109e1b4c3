// SystemProxySync: which write follows which state, the generation test, the
// log lines and the messages, and writes through the emulated Mac.
#include <gtest/gtest.h>

#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/platform/command_runner.h"
#include "app/state/async/timer_factory.h"
#include "tests/app/network/system_proxy/sync_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network {
namespace {

using state::VpnPhase;
using Calls = std::vector<std::string>;

class SystemProxySyncTest : public ::testing::Test, public test::SyncFixture {};

TEST_F(SystemProxySyncTest, FollowsTheVpnAndLogsEachWrite) {
  make();  // stopped: the first apply clears
  EXPECT_EQ(recording->calls, (Calls{"clearAll"}));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] stop before port=7890 bypass_count=2 write=unavailable snapshot=unavailable")));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] stop after result=true port=7890 bypass_count=2 write=unavailable snapshot=unavailable")));

  setPhase(VpnPhase::running);
  EXPECT_EQ(recording->calls, (Calls{"clearAll", "setAll 7890 localhost,*.lan"}));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] start before port=7890 bypass_count=2 write=unavailable snapshot=unavailable")));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] start after result=true port=7890 bypass_count=2 write=unavailable snapshot=unavailable")));

  // Starting to stopping keeps isStart: nothing to write.
  setPhase(VpnPhase::stopping);
  EXPECT_EQ(recording->calls.size(), 2u);
  setPhase(VpnPhase::stopped);
  EXPECT_EQ(recording->calls.back(), "clearAll");
  EXPECT_TRUE(overlay.shown.empty());
}

TEST_F(SystemProxySyncTest, TheSwitchOffClearsAndOtherSettingsWriteNothing) {
  settings.runtime()->setVpnPhase(VpnPhase::running);
  make();
  settings.editAppSetting([](state::AppSettingProps& a) { a.testUrl = "http://127.0.0.1:1/other"; });
  settle();
  EXPECT_EQ(recording->calls, (Calls{"setAll 7890 localhost,*.lan"}));
  settings.editNetwork([](state::NetworkProps& n) { n.systemProxy = false; });
  settle();
  EXPECT_EQ(recording->calls.back(), "clearAll");
}

TEST_F(SystemProxySyncTest, TunInForceClearsAndTunWithoutPermissionSets) {
  settings.runtime()->setVpnPhase(VpnPhase::running);
  make();
  settings.editPatch([](config::ClashConfig& c) { c.tun = c.tun.copyWith([](config::Tun& t) { t.enable = true; }); });
  settle();
  // The TUN switch and then the effective mode's flag each apply: both clear.
  EXPECT_EQ(recording->calls, (Calls{"setAll 7890 localhost,*.lan", "clearAll", "clearAll"}));

  owned = false;
  recording->calls.clear();
  settings.editPatch([](config::ClashConfig& c) { c.mixedPort = 7891; });
  settle();
  EXPECT_EQ(recording->calls, (Calls{"setAll 7891 localhost,*.lan", "setAll 7891 localhost,*.lan"}));
}

TEST_F(SystemProxySyncTest, OnlyTheNewestOfOverlappingAppliesWrites) {
  settings.editPatch([](config::ClashConfig& c) { c.tun = c.tun.copyWith([](config::Tun& t) { t.enable = true; }); });
  settings.runtime()->setVpnPhase(VpnPhase::running);
  owned = false;  // the system proxy stands in for TUN
  ownershipGate.close();
  make();
  for (int port : {7001, 7002, 7003}) {
    settings.editPatch([port](config::ClashConfig& c) { c.mixedPort = port; });
    settle();
  }
  EXPECT_EQ(ownershipGate.arrivals(), 4);
  EXPECT_TRUE(recording->calls.empty());
  ownershipGate.open();
  settle();
  EXPECT_EQ(recording->calls, (Calls{"setAll 7003 localhost,*.lan"}));
  EXPECT_EQ(sync->generation(), 4);
}

TEST_F(SystemProxySyncTest, FailuresAreLoggedAndShown) {
  settings.runtime()->setVpnPhase(VpnPhase::running);
  recording->answer = false;
  make();
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] start after result=false port=7890")));
  EXPECT_TRUE(logged(QStringLiteral("start returned false: 系统代理设置失败，详情已写入日志 write=unavailable snapshot=unavailable")));
  EXPECT_EQ(overlay.texts(), (std::vector<QString>{kSetProxyFailedMessage}));

  recording->throws = true;
  setPhase(VpnPhase::stopped);
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] stop failed: ")));
  EXPECT_TRUE(logged(QStringLiteral("networksetup vanished")));
  EXPECT_EQ(overlay.texts().back(), kClearProxyFailedMessage);

  // No implementation at all: no result, which counts as a failure.
  platform.reset();
  setPhase(VpnPhase::running);
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] start after result=null port=7890")));
  EXPECT_EQ(overlay.texts().size(), 3u);
}

TEST_F(SystemProxySyncTest, AnApplyEndingAfterDisposeShowsNothingAndListenersAreGone) {
  settings.runtime()->setVpnPhase(VpnPhase::running);
  recording->answer = false;
  recording->gate.close();
  make();
  ASSERT_EQ(recording->calls.size(), 1u);
  sync->dispose();
  recording->gate.open();
  settle();
  EXPECT_TRUE(overlay.shown.empty());
  setPhase(VpnPhase::stopped);
  EXPECT_EQ(recording->calls.size(), 1u);
}

TEST_F(SystemProxySyncTest, AnApplyOvertakenBeforeItsWriteStopsSilentlyAfterDispose) {
  settings.editPatch([](config::ClashConfig& c) { c.tun = c.tun.copyWith([](config::Tun& t) { t.enable = true; }); });
  settings.runtime()->setVpnPhase(VpnPhase::running);
  owned = false;
  ownershipGate.close();
  make();
  sync->dispose();
  ownershipGate.open();
  settle();
  EXPECT_TRUE(recording->calls.empty());
  EXPECT_FALSE(logged(QStringLiteral("[SYS_PROXY] start before")));
}

// Through the emulated Mac.
class SystemProxySyncOnTheMacTest : public SystemProxySyncTest {
 protected:
  void SetUp() override {
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    sandbox.setState(macos_tools::defaultState());
    platform = macos;
  }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }
  void waitForIdle() {
    qirvo::test::spinUntil([] { return false; }, std::chrono::milliseconds(200));
    qirvo::test::spinUntil([&] { return !loggedWriteRunning(); }, std::chrono::seconds(20));
  }
  bool loggedWriteRunning() const {
    int before = 0, after = 0;
    for (const QString& l : shell::viewerLogBuffer().lines()) {
      before += l.contains(QStringLiteral(" before port=")) ? 1 : 0;
      after += l.contains(QStringLiteral(" after result=")) || l.contains(QStringLiteral("] stop failed")) ||
                       l.contains(QStringLiteral("] start failed"))
                   ? 1
                   : 0;
    }
    return before != after;
  }
  macos_tools::json webProxy() const { return sandbox.state()["services"][0]["webProxy"]; }

  qirvo::test::TempDir dir{"sysproxy-sync"};
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<MacosSystemProxy> macos = std::make_shared<MacosSystemProxy>(
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers}));
};

TEST_F(SystemProxySyncOnTheMacTest, AStartOvertakenByAStopMidWriteEndsOff) {
  make();
  waitForIdle();
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setsocksfirewallproxy", "Wi-Fi"}}, {"sleepMs", 400}});
  settings.runtime()->setVpnPhase(VpnPhase::running);
  qirvo::test::spinUntil([&] { return !sandbox.calls("networksetup").empty() && webProxy()["enabled"] == true; },
                         std::chrono::seconds(10));
  settings.runtime()->setVpnPhase(VpnPhase::stopped);
  waitForIdle();
  EXPECT_EQ(webProxy()["enabled"], false);
  EXPECT_EQ(sandbox.state()["services"][0]["socksProxy"]["enabled"], false);
  EXPECT_TRUE(overlay.shown.empty());
}

// An earlier run ended without its clear: the first apply (stopped) clears the
// app's own proxy on the mixed port and leaves the user's on another service.
TEST_F(SystemProxySyncOnTheMacTest, TheFirstStopClearsWhatAnEarlierRunLeftAndKeepsTheUsersProxy) {
  sandbox.updateState([](macos_tools::json& s) {
    for (const char* kind : {"webProxy", "secureWebProxy", "socksProxy"})
      s["services"][0][kind] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 7890}};
    s["services"][0]["bypassDomains"] = {"localhost,*.lan"};
    s["services"][1]["webProxy"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 8888}};
    s["services"][1]["bypassDomains"] = {"*.corp"};
  });
  const macos_tools::json bridge = sandbox.state()["services"][1];
  make();
  waitForIdle();
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] stop after result=true port=7890")));
  EXPECT_EQ(webProxy()["enabled"], false);
  EXPECT_EQ(sandbox.state()["services"][0]["socksProxy"]["enabled"], false);
  EXPECT_EQ(sandbox.state()["services"][1], bridge);
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] service \"Thunderbolt Bridge\" left alone")));
  EXPECT_TRUE(overlay.shown.empty());
}

TEST_F(SystemProxySyncOnTheMacTest, AToolThatCannotStartShowsTheMessageOnceAndNothingAfterDispose) {
  sandbox.setStartable("networksetup", false);
  settings.runtime()->setVpnPhase(VpnPhase::running);
  make();
  waitForIdle();
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] start after result=false port=7890")));
  EXPECT_EQ(overlay.texts(), (std::vector<QString>{kSetProxyFailedMessage}));
  sync->dispose();
  settings.runtime()->setVpnPhase(VpnPhase::stopped);
  waitForIdle();
  EXPECT_EQ(overlay.texts().size(), 1u);
}

}  // namespace
}  // namespace qirvo::network
