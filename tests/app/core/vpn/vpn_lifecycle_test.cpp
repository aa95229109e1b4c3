#include "app/core/vpn/vpn_lifecycle.h"

#include <gtest/gtest.h>

#include "app/platform/messenger.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/runtime_app_state.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_platform_vpn_service.h"
#include "tests/support/scripted_vpn_core.h"

namespace qirvo::core {
namespace {

using state::ServiceStartStatus;
using state::VpnPhase;
using test::FakePlatformVpnService;
using namespace std::chrono_literals;

class VpnLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }

  void make(std::shared_ptr<PlatformVpnService> service = nullptr, bool enabled = true) {
    state::AppState seed = state::initialAppState(false, 14);
    seed.coreStatus = state::CoreStatus::connected;
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
        platformVpnServiceProvider.overrideWithValue(service)});
    lifecycle = std::make_unique<VpnLifecycle>(*container, core, time, enabled, false, [] { return shell::System{}; });
  }
  state::AppState app() const { return container->read(state::runtimeAppStateProvider); }
  state::RuntimeAppState& runtime() { return *container->readNotifier(state::runtimeAppStateProvider); }
  VpnStartResult start() {
    auto p = test::startProbe(lifecycle->handleStart());
    time.advance(0ms);
    return p.value();
  }
  static bool logged(const QString& part) {
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (line.contains(part)) return true;
    return false;
  }

  async::FakeTime time;
  test::ScriptedVpnCore core;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<VpnLifecycle> lifecycle;
};

TEST_F(VpnLifecycleTest, WithoutAPlatformServiceTheStartIsCompleteOnceTheListenerRuns) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> startMs;
  };
  for (const Case& c : {Case{"no start time yet", std::nullopt}, Case{"a start time already set", 1234}}) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    make();
    runtime().setStartMs(c.startMs);
    EXPECT_EQ(start(), VpnStartResult::success);
    EXPECT_EQ(app().vpnPhase, VpnPhase::running);
    EXPECT_EQ(app().startMs, c.startMs.value_or(time.currentMSecsSinceEpoch()));
    EXPECT_TRUE(lifecycle->lastStartAttempt().has_value());
    EXPECT_TRUE(logged(QStringLiteral("[VPN] startListener result=true")));
    EXPECT_TRUE(logged(QStringLiteral("[VPN] platform service start begin phase=VpnPhase.starting")));
    EXPECT_TRUE(logged(QStringLiteral("[VPN] platform service start result=null elapsed=0:00:00.000000")));
  }
}

TEST_F(VpnLifecycleTest, ARefusedListenerStopsItAgainAndEndsStopped) {
  make();
  core.listenerAnswer = false;
  runtime().setStartMs(99);
  EXPECT_EQ(start(), VpnStartResult::error);
  EXPECT_EQ(core.calls, (std::vector<std::string>{"startListener", "stopListener"}));
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_EQ(app().startMs, std::nullopt);
  EXPECT_TRUE(logged(QStringLiteral("Aborting start: startListener reported failure")));
}

TEST_F(VpnLifecycleTest, APlatformStartStatusMapsToTheResult) {
  struct Case {
    ServiceStartStatus status;
    VpnStartResult result;
    const char* line;
  };
  const Case cases[] = {
      {ServiceStartStatus::started, VpnStartResult::success, ""},
      {ServiceStartStatus::permissionDenied, VpnStartResult::permissionDenied,
       "Aborting start: VPN permission denied status=ServiceStartStatus.permissionDenied message=no"},
      {ServiceStartStatus::alwaysOnVpnBlocked, VpnStartResult::alwaysOnVpnBlocked,
       "Aborting start: another always-on VPN blocked platform start status=ServiceStartStatus.alwaysOnVpnBlocked"},
      {ServiceStartStatus::cancelled, VpnStartResult::error, "Aborting start: VPN start was cancelled"},
      {ServiceStartStatus::failed, VpnStartResult::error, "Aborting start: platform service start failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(enums::enumText(c.status));
    shell::viewerLogBuffer().clear();
    auto service = std::make_shared<FakePlatformVpnService>();
    service->startResult = {c.status, "no"};
    core.calls.clear();
    make(service);
    EXPECT_EQ(start(), c.result);
    const bool ok = c.result == VpnStartResult::success;
    EXPECT_EQ(app().vpnPhase, ok ? VpnPhase::running : VpnPhase::stopped);
    EXPECT_EQ(core.count("stopListener"), ok ? 0 : 1);
    if (!ok) {
      EXPECT_TRUE(logged(QString::fromUtf8(c.line)));
    }
    EXPECT_TRUE(logged(QStringLiteral("platform service start result=ServiceStartResult(status: ServiceStartStatus.")));
  }
}

TEST_F(VpnLifecycleTest, AnAcceptedStartWaitsForTheSnapshotToReachRunning) {
  auto service = std::make_shared<FakePlatformVpnService>();
  service->startResult = {ServiceStartStatus::accepted, std::nullopt};
  service->snapshots = {PlatformVpnSnapshot{VpnPhase::starting, 0, ServiceStartStatus::accepted, std::nullopt},
                        PlatformVpnSnapshot{VpnPhase::running, 5000, std::nullopt, std::nullopt}};
  make(service);
  auto p = test::startProbe(lifecycle->handleStart());
  time.advance(0ms);
  EXPECT_FALSE(p.done());
  EXPECT_EQ(app().vpnPhase, VpnPhase::starting);
  time.advance(249ms);
  EXPECT_FALSE(p.done());
  time.advance(1ms);
  EXPECT_EQ(p.value(), VpnStartResult::success);
  EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  EXPECT_EQ(app().startMs, 5000);
  EXPECT_TRUE(logged(QStringLiteral("Platform service accepted start request; waiting for snapshot")));
  EXPECT_TRUE(logged(QStringLiteral("Android platform service reached running after 0:00:00.250000 polls=2")));
}

TEST_F(VpnLifecycleTest, AnAcceptedStartThatNeverRunsEndsAtTheDeadline) {
  auto service = std::make_shared<FakePlatformVpnService>();
  service->startResult = {ServiceStartStatus::accepted, std::nullopt};
  service->snapshots = {PlatformVpnSnapshot{VpnPhase::starting, 0, std::nullopt, std::nullopt}};
  make(service);
  auto p = test::startProbe(lifecycle->handleStart());
  time.advance(7999ms);
  EXPECT_FALSE(p.done());
  time.advance(1ms);
  EXPECT_EQ(p.value(), VpnStartResult::error);
  EXPECT_EQ(service->calls.back(), "stop");
  EXPECT_EQ(core.calls.back(), "stopListener");
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_TRUE(logged(
      QStringLiteral("Aborting start: Android platform service did not reach running within 0:00:08.000000")));
}

TEST_F(VpnLifecycleTest, ASnapshotThatEndsWithoutRunningAbortsTheStart) {
  struct Case {
    PlatformVpnSnapshot snapshot;
    VpnStartResult result;
    const char* line;
  };
  const Case cases[] = {
      {{VpnPhase::stopped, 0, std::nullopt, std::nullopt}, VpnStartResult::error,
       "Aborting start: Android platform service finished without running status=null phase=VpnPhase.stopped error="},
      {{VpnPhase::starting, 0, ServiceStartStatus::permissionDenied, "denied"}, VpnStartResult::permissionDenied,
       "Aborting start: VPN permission denied status=ServiceStartStatus.permissionDenied phase=VpnPhase.starting "
       "error=denied"},
  };
  for (const Case& c : cases) {
    shell::viewerLogBuffer().clear();
    auto service = std::make_shared<FakePlatformVpnService>();
    service->startResult = {ServiceStartStatus::accepted, std::nullopt};
    service->snapshots = {c.snapshot};
    make(service);
    EXPECT_EQ(start(), c.result);
    EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
    EXPECT_TRUE(logged(QString::fromUtf8(c.line)));
  }
}

TEST_F(VpnLifecycleTest, HostChannelErrorsOfThePlatformStart) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<VpnStartResult> result;  // none: the error reaches the caller
    bool listenerStopped;
  };
  const Case cases[] = {
      {"a refused save", std::make_exception_ptr(platform::ChannelException({"SAVE_ERROR", "write: permission denied", {}})),
       VpnStartResult::permissionDenied, true},
      {"another save error", std::make_exception_ptr(platform::ChannelException({"SAVE_ERROR", "disk full", {}})),
       std::nullopt, true},
      {"another channel error", std::make_exception_ptr(platform::ChannelException({"START", "permission denied", {}})),
       std::nullopt, true},
      {"not a channel error", std::make_exception_ptr(std::runtime_error("boom")), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_shared<FakePlatformVpnService>();
    service->startFailure = c.error;
    core.calls.clear();
    make(service);
    auto p = test::startProbe(lifecycle->handleStart());
    time.advance(0ms);
    ASSERT_TRUE(p.done());
    if (c.result)
      EXPECT_EQ(p.value(), *c.result);
    else
      EXPECT_TRUE(p.error() != nullptr);
    EXPECT_EQ(core.count("stopListener"), c.listenerStopped ? 1 : 0);
    EXPECT_EQ(app().vpnPhase, c.listenerStopped ? VpnPhase::stopped : VpnPhase::starting);
  }
}

TEST_F(VpnLifecycleTest, AStopEndsStoppedEvenWhenTheListenerStopFails) {
  struct FailingStop : test::ScriptedVpnCore {
    QCoro::Task<bool> stopListener() override {
      throw std::runtime_error("pipe closed");
      co_return false;
    }
  };
  FailingStop failing;
  make();
  VpnLifecycle l(*container, failing, time, true, false, {});
  runtime().setVpnPhase(VpnPhase::running);
  runtime().setStartMs(10);
  auto p = test::startProbe(l.handleStop());
  time.advance(0ms);
  ASSERT_TRUE(p.done());
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_EQ(app().startMs, std::nullopt);
  EXPECT_TRUE(logged(QStringLiteral("[VPN] stopListener failed during stop: ")));
  EXPECT_TRUE(logged(QStringLiteral("[VPN] platform service stop result=null")));
}

TEST_F(VpnLifecycleTest, ALifecycleDisabledByTheHealthCheckDoesNothing) {
  make(nullptr, false);
  EXPECT_EQ(start(), VpnStartResult::error);
  auto p = test::startProbe(lifecycle->handleStop());
  time.advance(0ms);
  EXPECT_TRUE(core.calls.empty());
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_TRUE(logged(QStringLiteral("Skip handleStart: lifecycle disabled by health check")));
  EXPECT_TRUE(logged(QStringLiteral("Skip handleStop: lifecycle disabled by health check")));
}

}  // namespace
}  // namespace qirvo::core
