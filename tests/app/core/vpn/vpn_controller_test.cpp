#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/core/vpn/vpn_controller.h"

#include <gtest/gtest.h>

#include "app/core/controller/core_controller.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/vpn/lifecycle_vpn_core.h"
#include "app/network/geo_init.h"
#include "tests/support/standin_core_harness.h"
#include "tests/support/vpn_controller_fixture.h"

namespace qirvo::core {
namespace {

using state::CoreStatus;
using state::VpnPhase;
using namespace std::chrono_literals;

class VpnControllerTest : public ::testing::Test, public test::VpnControllerFixture {
 protected:
  // The stand-in behind the scripted core's listener and traffic actions.
  void useStandin(test::StandinCoreHarness::Options options = {.scenario = {}, .listeners = false}) {
    standin = std::make_unique<test::StandinCoreHarness>(std::move(options));
    // Needs the container, so make() has to run before this helper. A failed assertion leaves only
    // the helper, not the calling test.
    ASSERT_TRUE(standin->start(*container));
    core.client = &standin->client();
  }
  void pushConfig(const nlohmann::json& config) {
    SetupParams params;
    params.config = config.dump();
    auto p = test::startProbe(standin->client().setupConfig(params));
    finish(p);
    ASSERT_EQ(p.value(), QString());
  }
  test::AsyncProbe<void> requestStart(bool applyAfter = false) {
    // The probe starts the operation without waiting for its end, which lets a test act while the
    // start is still held at a gate.
    return test::startProbe(vpn->requestStart(applyAfter, context));
  }
  test::AsyncProbe<void> stop() { return test::startProbe(vpn->stop()); }

  std::unique_ptr<test::StandinCoreHarness> standin;
};

TEST_F(VpnControllerTest, AStartThatSucceedsRunsAtOnceAndSchedulesTheUpdateTasks) {
  make();
  useStandin();
  runtime().setStartMs(4242);
  auto p = requestStart();
  finish(p);
  p.value();
  EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  EXPECT_EQ(app().startMs, 4242) << "a start time already set is kept";
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] start requested applyConfigAfterStart=false phase=VpnPhase.stopped "
                                    "coreStatus=CoreStatus.connected")));
  EXPECT_TRUE(logged(QStringLiteral("[VPN] platform service start result=null elapsed=")));
  // With applyAfter false no further apply is queued, so the one before the start is the only run.
  EXPECT_EQ(apply->runs.size(), 1u);
  EXPECT_TRUE(apply->runs[0].reuseAppliedConfig && apply->runs[0].silence) << "the apply before the start";
  EXPECT_EQ(core.calls, (std::vector<std::string>{"stopListener", "setupCoreOk", "startListener", "pollTraffic"}))
      << "the refresh finds the VPN stopped, then the start; the first pass polls at once";
  EXPECT_TRUE(scheduler.isTicking());
  EXPECT_EQ(detector->calls, 1);
  EXPECT_EQ(notices->shown.size(), 1u);
  const auto methods = standin->journalInMethods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "startListener"), methods.end());
  // A finished start gives its ticket back, so a later stop finds nothing pending to cancel.
  EXPECT_EQ(vpn->guard().pendingStart(), std::nullopt);
}

TEST_F(VpnControllerTest, ADisconnectedOrUnreadyCorePreparesInsteadOfSettingUp) {
  struct Case {
    CoreStatus status;
    bool ready;
    const char* step;
  };
  // A disconnected core is prepared even if it reports ready, and a connected one is prepared if
  // it does not. A core that is still connecting but ready goes to set-up.
  for (const Case& c : {Case{CoreStatus::disconnected, true, "prepareCore"}, Case{CoreStatus::connected, false, "prepareCore"},
                        Case{CoreStatus::connecting, true, "setupCoreOk"}}) {
    SCOPED_TRACE(enums::enumText(c.status));
    core.calls.clear();
    // The seed is read when make() builds the controller, so it has to be filled in before that
    // call; later changes go through runtime().
    seed.coreStatus = c.status;
    core.ready = c.ready;
    make();
    auto p = requestStart();
    finish(p);
    EXPECT_NE(std::find(core.calls.begin(), core.calls.end(), c.step), core.calls.end());
    EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  }
}

TEST_F(VpnControllerTest, AStopWhileTheStartPreparesTheCoreCancelsIt) {
  make();
  useStandin();
  core.prepareGate.close();
  auto start = requestStart();
  // Waiting for the arrival makes sure the start already holds its ticket. A stop sent earlier
  // would find nothing to cancel.
  settleUntil([&] { return core.prepareGate.arrivals() == 1; });
  auto s = stop();
  // The stop ends while the gate is still closed: it cancels the ticket and does not wait for the
  // preparation.
  finish(s);
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Cancelled start before platform VPN launch")));
  core.prepareGate.open();
  // Once released, the start finds its ticket cancelled and ends without an error and without
  // touching the listener.
  finish(start);
  start.value();
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_EQ(core.count("startListener"), 0);
  const auto methods = standin->journalInMethods();
  EXPECT_EQ(std::find(methods.begin(), methods.end(), "startListener"), methods.end());
  EXPECT_FALSE(scheduler.isTicking());
}

TEST_F(VpnControllerTest, AStopBeforeTheStartTookItsTicketChangesNothing) {
  struct Case {
    const char* name;
    bool initPending;  // else the conflict check is held
  };
  for (const Case& c : {Case{"waiting for start-up", true}, Case{"in the conflict check", false}}) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    seed.isInit = !c.initPending;
    // A new detector has an open gate and no calls, so only the case that closes the gate is held
    // in the conflict check.
    detector = std::make_shared<test::FakeNetworkConflictDetector>();
    if (!c.initPending) detector->gate.close();
    make();
    auto start = requestStart();
    settle();
    // The phase is still stopped and no ticket exists, so this stop has nothing to act on and does
    // not prevent the waiting start.
    auto s = stop();
    finish(s);
    EXPECT_FALSE(logged(QStringLiteral("Cancelled start")));
    EXPECT_EQ(vpn->guard().sequence(), 0) << "nothing pending yet";
    // Releases whichever hold this case uses, after the stop has already ended.
    if (c.initPending)
      runtime().setIsInit(true);
    else
      detector->gate.open();
    finish(start);
    EXPECT_EQ(app().vpnPhase, VpnPhase::running) << "the start goes on";
  }
}

TEST_F(VpnControllerTest, AStopDuringHandleStartWaitsThenStops) {
  make();
  core.startListenerGate.close();
  auto start = requestStart();
  // The start is now inside its body, with the phase at starting. From here on a stop can no
  // longer cancel it early and has to queue behind it.
  settleUntil([&] { return core.startListenerGate.arrivals() == 1; });
  EXPECT_EQ(app().vpnPhase, VpnPhase::starting);
  auto s = stop();
  settle();
  EXPECT_FALSE(s.done()) << "the stop waits for the start's body";
  EXPECT_EQ(app().vpnPhase, VpnPhase::starting);
  core.startListenerGate.open();
  finish(start);
  finish(s);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_EQ(core.count("pollTraffic"), 0) << "the superseded start schedules no update tasks";
  EXPECT_FALSE(scheduler.isTicking());
  EXPECT_EQ(core.calls.back(), "resetTraffic") << "the stop's ticket is current: counters reset";
  // Three seconds would be enough for three passes if the superseded start had left a timer
  // behind.
  time.advance(3s);
  EXPECT_EQ(core.count("pollTraffic"), 0);
}

TEST_F(VpnControllerTest, AnotherStartWhileNotStoppedDoesNothing) {
  for (VpnPhase phase : {VpnPhase::starting, VpnPhase::running, VpnPhase::stopping}) {
    SCOPED_TRACE(enums::enumText(phase));
    core.calls.clear();
    make();
    // Set after make(), directly on the runtime state, so the phase is in place without a real
    // start having run.
    runtime().setVpnPhase(phase);
    auto p = requestStart();
    finish(p);
    EXPECT_EQ(app().vpnPhase, phase);
    EXPECT_EQ(std::count(core.calls.begin(), core.calls.end(), "setupCoreOk"), 0);
    // No conflict check and an unchanged sequence show that the request is turned away before it
    // takes a ticket.
    EXPECT_EQ(detector->calls, 0);
    EXPECT_EQ(vpn->guard().sequence(), 0);
    scheduler.stop();
  }
}

TEST_F(VpnControllerTest, AStartupThatIsNotDoneIn8SecondsShowsChecking) {
  struct Case {
    const char* name;
    bool service;
    bool mounted;
    // The message needs both a mounted context and a run outside service mode. The log line is
    // written in all three cases.
    bool shown;
  };
  for (const Case& c : {Case{"attached context", false, true, true}, Case{"service mode", true, true, false},
                        Case{"unmounted context", false, false, false}}) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    presenter->messages.clear();
    seed.isInit = false;
    seed.isService = c.service;
    context->isMounted = c.mounted;
    make();
    auto p = requestStart();
    // Nothing ever sets isInit here, so the start waits out its whole limit: still pending at 7999
    // ms, given up at 8000 ms.
    time.advance(7999ms);
    EXPECT_FALSE(p.done());
    time.advance(1ms);
    finish(p);
    EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Start blocked: app init not ready")));
    EXPECT_EQ(presenter->messages, c.shown ? std::vector<QString>{QStringLiteral("Checking...")} : std::vector<QString>{});
    EXPECT_TRUE(core.calls.empty());
  }
}

TEST_F(VpnControllerTest, ASignedOutUserOnlyGetsTheWarning) {
  auth = account::AuthState{};
  make();
  auto p = requestStart();
  finish(p);
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Start blocked: user not logged in")));
  // The login check comes before the conflict check, the apply and the ticket, so none of these
  // three may show a trace.
  EXPECT_EQ(detector->calls, 0);
  EXPECT_TRUE(apply->runs.empty());
  EXPECT_EQ(vpn->guard().sequence(), 0);
  EXPECT_TRUE(presenter->messages.empty());
}

TEST_F(VpnControllerTest, APreparationThatFailsOrLosesTheUserEndsStopped) {
  struct Case {
    const char* name;
    bool setup;
    bool applied;
    bool signOut;
    // Null where the case has no log line to look for.
    const char* line;
  };
  const Case cases[] = {
      {"core not set up", false, true, false, nullptr},
      {"configuration not applied", true, false, false, "Start blocked: current core config is not ready"},
      {"signed out meanwhile", true, true, true, "Start blocked: user logged out while preparing core config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.setupAnswer = c.setup;
    apply = std::make_shared<test::RecordingConfigApplyService>();
    apply->answer = c.applied;
    make();
    // The sign-out happens inside an apply that still answers true. Only a second login check
    // after the apply can catch it, since the first one passed.
    if (c.signOut)
      apply->onRun = [this](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
        authNotifier().set(account::AuthState{});
        co_return true;
      };
    auto p = requestStart();
    finish(p);
    p.value();
    EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
    // Each failing path has to give the ticket back as well as reset the phase.
    EXPECT_EQ(vpn->guard().pendingStart(), std::nullopt);
    if (c.line) {
      EXPECT_TRUE(logged(QString::fromUtf8(c.line)));
    }
    EXPECT_EQ(core.count("startListener"), 0);
  }
}

TEST_F(VpnControllerTest, AHeldMixedPortFailsTheStartWithTheCoresBindLine) {
  make();
  useStandin({.scenario = {}, .listeners = true});
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // The port was left at zero, so the system picks a free one; getsockname reads it back below.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A listening socket keeps the port taken even if the other side binds with SO_REUSEADDR.
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  pushConfig({{"mixed-port", port}});
  auto p = requestStart();
  // The held socket is closed only after the start has ended; closing it earlier would free the
  // port and let the bind succeed.
  finish(p);
  p.value();
  ::close(held);
  EXPECT_TRUE(standin->wroteOut("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"));
  EXPECT_TRUE(logged(QStringLiteral("[VPN] startListener result=false")));
  EXPECT_TRUE(logged(QStringLiteral("[VPN] Aborting start: startListener reported failure")));
  // After the refusal the controller stops the listener again, so the core is not left half
  // started.
  EXPECT_EQ(core.calls.back(), "stopListener");
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_FALSE(scheduler.isTicking());
  EXPECT_EQ(vpn->guard().pendingStart(), std::nullopt);
}

TEST_F(VpnControllerTest, TheApplyAfterAStartRunsOnce600msAfterTheLastRequest) {
  make();
  // The true flag queues an apply in the debouncer once the VPN runs; it does not run as part of
  // the start.
  auto p = test::startProbe(vpn->setRunning(context, true));
  finish(p);
  ASSERT_EQ(app().vpnPhase, VpnPhase::running);
  EXPECT_TRUE(apply->applyCalls.empty());
  time.advance(300ms);
  // The same tag replaces the queued apply and restarts the wait. Requested at 300 ms, it is due
  // at 900 ms instead of 600 ms, so nothing may have run at 899 ms. The silence flag tells the two
  // requests apart.
  debouncer.run(state::FunctionTag::applyConfig, [this]() -> QCoro::Task<> { co_await apply->applyConfig({.silence = true}); });
  time.advance(599ms);
  EXPECT_TRUE(apply->applyCalls.empty());
  time.advance(1ms);
  settle();
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].silence) << "the latest request's run";
  // Long enough to show that the first request was dropped and not merely delayed.
  time.advance(2s);
  EXPECT_EQ(apply->applyCalls.size(), 1u);
}

TEST_F(VpnControllerTest, TheApplyAfterAStartRunsWithNoFlags) {
  make();
  auto p = test::startProbe(vpn->setRunning(context, true));
  finish(p);
  time.advance(600ms);
  settle();
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  const config::ApplyConfigFlags flags = apply->applyCalls[0];
  EXPECT_FALSE(flags.forceUpdate || flags.keepPorts || flags.silence || flags.skipIfConfigUnchanged);
}

TEST_F(VpnControllerTest, AStartBodyThatThrowsEndsStoppedAndReachesTheCaller) {
  // The apply runs inside the start's body, so its exception takes the path that resets the phase
  // and the ticket before it is passed on to the caller.
  apply->failure = std::make_exception_ptr(std::runtime_error("profile broken"));
  make();
  auto p = requestStart();
  finish(p);
  EXPECT_TRUE(p.failed<std::runtime_error>());
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] handleStart threw: ")));
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_EQ(vpn->guard().pendingStart(), std::nullopt);
}

TEST_F(VpnControllerTest, APlatformStartIsShownByItsResult) {
  struct Case {
    state::ServiceStartStatus status;
    std::vector<QString> messages;
  };
  // The two refusals a user can act on in the settings bring a message; a plain failure ends the
  // start without one.
  const Case cases[] = {
      {state::ServiceStartStatus::permissionDenied,
       {QStringLiteral("VPN permission denied: Please allow VPN permission in system settings and try again")}},
      {state::ServiceStartStatus::alwaysOnVpnBlocked,
       {QStringLiteral("Another VPN is set as Always-on VPN. Turn it off in system VPN settings and try again.")}},
      {state::ServiceStartStatus::failed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(enums::enumText(c.status));
    presenter->messages.clear();
    platform = std::make_shared<test::FakePlatformVpnService>();
    platform->startResult = {c.status, std::nullopt};
    make();
    auto p = requestStart();
    finish(p);
    EXPECT_EQ(presenter->messages, c.messages);
    EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
    EXPECT_EQ(vpn->guard().pendingStart(), std::nullopt);
  }
}

TEST_F(VpnControllerTest, APlatformSnapshotDecidesTheRunStateRefresh) {
  struct Case {
    const char* name;
    std::optional<PlatformVpnSnapshot> snapshot;
    // Used when there is no snapshot: zero means not running, another value is the start time, as
    // 777 in the first row.
    std::optional<std::int64_t> since;
    VpnPhase phase;
    std::optional<std::int64_t> startMs;
    bool listenerStopped;
  };
  // In the failed row the snapshot's phase still says starting, but its status decides and the
  // refresh ends stopped.
  const Case cases[] = {
      {"running since", std::nullopt, 777, VpnPhase::running, 777, false},
      {"not running", std::nullopt, 0, VpnPhase::stopped, std::nullopt, true},
      {"failed", PlatformVpnSnapshot{VpnPhase::starting, 0, state::ServiceStartStatus::failed, "tun gone"},
       std::nullopt, VpnPhase::stopped, std::nullopt, true},
      {"running", PlatformVpnSnapshot{VpnPhase::running, 900, std::nullopt, std::nullopt}, std::nullopt,
       VpnPhase::running, 900, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.calls.clear();
    platform = std::make_shared<test::FakePlatformVpnService>();
    if (c.snapshot) platform->snapshots = {c.snapshot};
    platform->since = c.since;
    make();
    // Each row begins as running, so the stopped rows are a real change and have a listener and
    // counters to clear.
    runtime().setVpnPhase(VpnPhase::running);
    auto p = test::startProbe(vpn->refreshRunState(true, true));
    finish(p);
    EXPECT_EQ(app().vpnPhase, c.phase);
    EXPECT_EQ(app().startMs, c.startMs);
    EXPECT_EQ(core.count("stopListener"), c.listenerStopped ? 1 : 0);
    EXPECT_EQ(core.count("resetTraffic"), c.listenerStopped ? 1 : 0);
    // The update tasks go with the phase: they tick for the rows that stay running and for no
    // others.
    EXPECT_EQ(scheduler.isTicking(), !c.listenerStopped);
    scheduler.stop();
  }
  // Written by the failed row; the log is not cleared between rows, so it can be looked for after
  // the loop.
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Platform VPN start finished without running: status=ServiceStartStatus.failed "
                                    "error=tun gone")));
}

TEST_F(VpnControllerTest, ASilentCoreAddsOneZeroSamplePerPassUpTo30) {
  make();
  // Both traffic queries are answered with empty data, which has to be read as a zero sample and
  // not as a reason to skip the pass.
  useStandin({.scenario = R"({"methods":{"getTraffic":{"data":""},"getTotalTraffic":{"data":""}}})", .listeners = false});
  // The core controller needs a geo data preparer; this one reports success at once and does no
  // work.
  struct NoGeo : network::GeoDataPreparer {
    QCoro::Task<network::GeoInitResult> initGeoData() override { co_return network::GeoInitResult{true, {}, {}}; }
    QCoro::Task<network::GeoInitResult> initialize(QString, bool) override { co_return network::GeoInitResult{true, {}, {}}; }
  } geo;
  CoreController controller(standin->client(), geo, CoreController::Sources{});
  CoreLifecycleService lifecycleService(*container, controller, executor, {});
  LifecycleVpnCore real(lifecycleService, controller);
  core.poll = [&]() -> QCoro::Task<> { co_await real.pollTraffic(); };
  // Values other than zero go in first, so the zeros checked at the end must have come from the
  // passes.
  runtime().addTraffic({5, 5});
  runtime().setTotalTraffic({9, 9});
  vpn->scheduleUpdateTasks(vpn->updateTasks());
  auto polled = [&] {
    const auto m = standin->journalInMethods();
    return static_cast<int>(std::count(m.begin(), m.end(), "getTotalTraffic"));
  };
  // One sample is already in the list, so pass 29 fills it to 30, pass 30 pushes out the 5/5
  // sample and pass 31 drops the first zero.
  for (int pass = 1; pass <= 31; ++pass) {
    ASSERT_TRUE(settleUntil([&] { return polled() == pass; })) << "pass " << pass;
    settle();
    time.advance(1s);
  }
  const state::AppState s = app();
  ASSERT_EQ(s.traffics->size(), 30u) << "the oldest sample dropped";
  for (std::size_t i = 0; i < s.traffics->size(); ++i) EXPECT_EQ((*s.traffics)[i], state::Traffic{});
  EXPECT_EQ(s.totalTraffic, state::Traffic{});
}

TEST_F(VpnControllerTest, TheCoreLostStopsEverything) {
  make();
  auto p = requestStart();
  finish(p);
  ASSERT_TRUE(scheduler.isTicking());
  // The finished start left no ticket. Taking a new one gives onCoreLost a pending start to clear,
  // without which the check below would hold anyway.
  vpn->guard().newStartOperation();
  vpn->onCoreLost();
  // onCoreLost is not awaited: the tasks, the ticket and the phase are all reset by the time it
  // returns.
  EXPECT_FALSE(scheduler.isTicking());
  EXPECT_EQ(vpn->guard().pendingStart(), std::nullopt);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
}

TEST_F(VpnControllerTest, RecoverAfterAReconnect) {
  struct Case {
    const char* name;
    bool restore;
    bool stopFirst;
    bool listener;
    bool answer;
    VpnPhase phase;
  };
  // With nothing to restore the answer is true and the core is not called. A refused listener
  // answers false and ends stopped.
  const Case cases[] = {
      {"nothing to restore", false, true, true, true, VpnPhase::running},
      {"restored", true, true, true, true, VpnPhase::running},
      {"listener refused", true, false, false, false, VpnPhase::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.calls.clear();
    core.listenerAnswer = c.listener;
    make();
    runtime().setVpnPhase(VpnPhase::running);
    auto p = test::startProbe(vpn->recoverVpnAfterReconnect(c.stopFirst, c.restore));
    finish(p);
    EXPECT_EQ(p.value(), c.answer);
    EXPECT_EQ(app().vpnPhase, c.phase);
    if (!c.restore) {
      EXPECT_TRUE(core.calls.empty());
    }
    if (c.restore && c.stopFirst) {
      EXPECT_EQ(core.calls.front(), "stopListener");
    }
    // The first row stays running but does not tick, since only a restore that succeeds schedules
    // the update tasks.
    EXPECT_EQ(scheduler.isTicking(), c.restore && c.answer);
    scheduler.stop();
  }
}

// Resume.

TEST_F(VpnControllerTest, AResumeWithTheCoreConnectedOnlyRefreshes) {
  make();
  runtime().setVpnPhase(VpnPhase::running);
  auto p = test::startProbe(vpn->onAppResumed());
  finish(p);
  // A connected core needs no reconnect and no apply, so the poll of the first pass is the only
  // call.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"pollTraffic"})) << "the tasks for a running VPN, nothing else";
  EXPECT_TRUE(apply->runs.empty());
  scheduler.stop();
}

TEST_F(VpnControllerTest, AResumeAfterACoreLoss) {
  struct Case {
    const char* name;
    VpnPhase before;
    state::SilentReconnectOutcome outcome;
    bool applied;
    VpnPhase after;
    bool restored;
    const char* line;
  };
  const Case cases[] = {
      {"stopped: reconnect and apply, no restore", VpnPhase::stopped, state::SilentReconnectOutcome::recovered, true,
       VpnPhase::stopped, false, nullptr},
      {"active: restored", VpnPhase::running, state::SilentReconnectOutcome::recovered, true, VpnPhase::running, true,
       nullptr},
      {"reconnect failed", VpnPhase::running, state::SilentReconnectOutcome::failed, true, VpnPhase::stopped, false,
       "onAppResumed: silent reconnect failed"},
      {"apply failed", VpnPhase::running, state::SilentReconnectOutcome::recovered, false, VpnPhase::stopped, false,
       "onAppResumed: applyConfig after reconnect failed; not restoring VPN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    core.calls.clear();
    core.reconnectOutcome = c.outcome;
    seed.coreStatus = CoreStatus::disconnected;
    apply = std::make_shared<test::RecordingConfigApplyService>();
    apply->answer = c.applied;
    make();
    // The fake reconnect does not change the status by itself, so this hook does. It uses the
    // runtime of the controller just built and is therefore set after make().
    core.onReconnected = [this] { runtime().setCoreStatus(CoreStatus::connected); };
    runtime().setVpnPhase(c.before);
    // A stopped VPN has no start time; the active rows get one, so that its removal can be checked
    // below.
    runtime().setStartMs(c.before == VpnPhase::stopped ? std::nullopt : std::optional<std::int64_t>(55));
    auto p = test::startProbe(vpn->onAppResumed());
    finish(p);
    EXPECT_EQ(app().vpnPhase, c.after);
    EXPECT_EQ(core.count("startListener"), c.restored ? 1 : 0);
    const bool active = c.before != VpnPhase::stopped;
    EXPECT_TRUE(logged(QStringLiteral("onAppResumed: core disconnected, vpnWasActive=") +
                       (active ? QStringLiteral("true") : QStringLiteral("false"))));
    // The apply belongs to a successful reconnect, so its flags are checked only for those rows.
    // Ports are kept only if the VPN was active before.
    if (c.outcome == state::SilentReconnectOutcome::recovered) {
      ASSERT_EQ(apply->applyCalls.size(), 1u);
      EXPECT_TRUE(apply->applyCalls[0].silence);
      EXPECT_EQ(apply->applyCalls[0].keepPorts, active);
    }
    if (c.line) {
      EXPECT_TRUE(logged(QString::fromUtf8(c.line)));
    }
    // An active VPN that could not be restored must lose its old start time along with its phase.
    if (c.after == VpnPhase::stopped && active) {
      EXPECT_EQ(app().startMs, std::nullopt);
    }
    scheduler.stop();
  }
}

TEST_F(VpnControllerTest, AUserStopDuringTheResumeReconnectWins) {
  seed.coreStatus = CoreStatus::disconnected;
  make();
  core.onReconnected = [this] { runtime().setCoreStatus(CoreStatus::connected); };
  runtime().setVpnPhase(VpnPhase::running);
  core.reconnectGate.close();
  auto resume = test::startProbe(vpn->onAppResumed());
  settleUntil([&] { return core.reconnectGate.arrivals() == 1; });
  // The resume shows starting while it reconnects, although the VPN was running before.
  EXPECT_EQ(app().vpnPhase, VpnPhase::starting);
  auto s = stop();
  // The stop ends with the reconnect still held, so it does not wait for the resume.
  finish(s);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  core.reconnectGate.open();
  finish(resume);
  // After the reconnect the resume looks at the phase again, finds it stopped and leaves it so
  // instead of starting the listener.
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_TRUE(logged(QStringLiteral("onAppResumed: vpn stopped concurrently during reconnect; honoring user stop")));
  EXPECT_EQ(core.count("startListener"), 0);
}

TEST_F(VpnControllerTest, AnApplyThatThrowsOnResumeCountsAsFailed) {
  seed.coreStatus = CoreStatus::disconnected;
  apply->failure = std::make_exception_ptr(std::runtime_error("apply broke"));
  make();
  runtime().setVpnPhase(VpnPhase::running);
  auto p = test::startProbe(vpn->onAppResumed());
  finish(p);
  // Unlike in a start, the exception stays inside the resume: it is logged, handled like an apply
  // that answered false, and not passed on to the caller.
  p.value();
  EXPECT_TRUE(logged(QStringLiteral("onAppResumed: applyConfig after reconnect threw: ")));
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
}

}  // namespace
}  // namespace qirvo::core
