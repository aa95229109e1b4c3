// Core loss recovery over a real VpnController with a scripted core, the
// recording apply service and fake time.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/core/providers/core_setup_state.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/shell/crash/crash_manager.h"
#include "app/state/provider/state_error.h"
#include "tests/support/fake_core_liveness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vpn_controller_fixture.h"

namespace qirvo {
namespace {

using core::CoreLossSignal;
using core::CoreLossTrigger;
using core::CoreRecoveryResultPtr;
using core::CoreRecoveryStatus;
using state::CoreStatus;
using state::VpnPhase;

// Expected as the message of recovered and failed results. Ignored losses and losses of a core
// that was not connected carry the signal's own message instead.
const QString kUserMessage = core::recoveryUserMessage();

// Throws from onCoreLost while `fail` is set, else forwards.
class FlakyVpnControls : public core::RecoveryVpnControls {
 public:
  // Keeps only a reference, so the wrapped controls must outlive this object; build() resets this
  // one first for that reason.
  explicit FlakyVpnControls(core::RecoveryVpnControls& inner) : inner_(inner) {}
  bool fail = false;
  void onCoreLost() override {
    // Thrown before the inner call, so the real controller never hears of the loss in that
    // attempt.
    if (fail) throw std::runtime_error("controller gone");
    inner_.onCoreLost();
  }
  QCoro::Task<bool> recoverVpnAfterReconnect(bool stopFirst, bool restore) override {
    auto restoring = inner_.recoverVpnAfterReconnect(stopFirst, restore);
    co_return co_await std::move(restoring);
  }

 private:
  core::RecoveryVpnControls& inner_;
};

// The recovery works on raw pointers to the other members and to those of the fixture base.
// Members are destroyed in reverse order of declaration and the base after them, so `recovery` has
// to stay declared after `crash`, `liveness`, `controls` and `flaky`.
class CoreRecoveryTest : public ::testing::Test, public test::VpnControllerFixture {
 protected:
  // Builds everything afresh from the pieces as they are now (tables build once per row).
  void build() {
    // Users go before what they use: the recovery points to `flaky`, which refers to `controls`,
    // which was built on `vpn`. With the recovery gone, `crash` can be replaced below without
    // leaving a pointer to the old one.
    recovery.reset();
    flaky.reset();
    controls.reset();
    vpn.reset();
    lifecycle.reset();
    records.clear();
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(o);
    crash->addRecordListener([this](const shell::CrashRecord& r) { records.push_back(r); });
    // Has to run before the controls are built, as `vpn` was reset above and is dereferenced on
    // the next line.
    make();
    controls = std::make_unique<core::VpnControllerRecoveryControls>(*vpn);
    flaky = std::make_unique<FlakyVpnControls>(*controls);
    recovery = std::make_unique<core::CoreRecoveryUseCase>(
        *container, core::CoreRecoveryUseCase::Dependencies{.core = &core,
                                                            .liveness = &liveness,
                                                            .vpn = flaky.get(),
                                                            .configApply = apply.get(),
                                                            .auth = authService.get(),
                                                            .crash = crash.get(),
                                                            .executor = &executor});
    // A recovered reconnect leaves the core connected and initialised, as the
    // lifecycle service does.
    core.onReconnected = [this] {
      runtime().setCoreStatus(CoreStatus::connected);
      runtime().setIsInit(true);
    };
  }

  // The snapshot is captured here, when the loss is created. State changed afterwards does not
  // reach the signal, which lets a test separate what was true when the loss was noticed from what
  // is true when the recovery runs.
  CoreLossSignal loss(const QString& message = QStringLiteral("core exited"),
                      CoreLossTrigger trigger = CoreLossTrigger::crashEvent) {
    // The `false` is the snapshot's coreSetupInProgress; the other snapshot fields come from the
    // app state.
    return {trigger, message, core::CoreRuntimeSnapshot::capture(app(), false), nullptr, std::nullopt, {}};
  }
  // Starts the recovery without waiting for its end, so a test can change state or report another
  // loss while it is held at a gate.
  test::AsyncProbe<CoreRecoveryResultPtr> recover(const CoreLossSignal& signal) {
    return test::startProbe(recovery->recover(signal));
  }
  // Drives a started recovery to its end. One that threw gives null after a failed expectation, so
  // callers assert the pointer before reading it.
  CoreRecoveryResultPtr finishRecovery(const test::AsyncProbe<CoreRecoveryResultPtr>& p) {
    finish(p);
    EXPECT_TRUE(p.succeeded());
    return p.succeeded() ? p.value() : nullptr;
  }
  // Texts of the important runtime log lines in log order, without what precedes them. The marker
  // with its trailing space is 12 characters long, hence `at + 12`; lines without the marker are
  // left out.
  std::vector<QString> important() const {
    std::vector<QString> out;
    for (const QString& line : crash->runtimeLogSnapshot()) {
      const qsizetype at = line.indexOf(QStringLiteral("[IMPORTANT] "));
      if (at >= 0) out.push_back(line.mid(at + 12));
    }
    return out;
  }
  bool setupInProgress() const { return container->read(core::coreSetupInProgressProvider); }

  test::TempDir dir{"recovery"};
  std::unique_ptr<shell::CrashManager> crash;
  std::vector<shell::CrashRecord> records;
  test::ScriptedCoreLiveness liveness;
  std::unique_ptr<core::VpnControllerRecoveryControls> controls;
  std::unique_ptr<FlakyVpnControls> flaky;
  std::unique_ptr<core::CoreRecoveryUseCase> recovery;
};

TEST_F(CoreRecoveryTest, SnapshotTextIsTheMapInFieldOrder) {
  const core::CoreRuntimeSnapshot s{CoreStatus::connected, VpnPhase::running, true, false, true};
  EXPECT_EQ(s.toMapText(), QStringLiteral("{coreStatus: connected, vpnPhase: running, isInit: true, "
                                          "isUserDisconnected: false, coreSetupInProgress: true}"));
}

TEST_F(CoreRecoveryTest, ConnectedLossWithRunningVpnReconnectsAppliesAndRestores) {
  seed.vpnPhase = VpnPhase::running;
  build();
  std::vector<bool> flagDuringReconnect;
  // Replaces the hook installed by build(), so it has to set the status and the init flag itself
  // besides recording the setup flag.
  core.onReconnected = [this, &flagDuringReconnect] {
    flagDuringReconnect.push_back(setupInProgress());
    runtime().setCoreStatus(CoreStatus::connected);
    runtime().setIsInit(true);
  };
  const CoreRecoveryResultPtr r = finishRecovery(recover(loss()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::recovered);
  EXPECT_EQ(r->message, kUserMessage);
  EXPECT_FALSE(r->detail);
  EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  EXPECT_EQ(app().coreStatus, CoreStatus::connected);
  // One element means one reconnect, and the setup flag was already set when it happened. The next
  // check shows that the flag is released at the end.
  EXPECT_EQ(flagDuringReconnect, std::vector<bool>{true});
  EXPECT_FALSE(setupInProgress());
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].silence);
  EXPECT_TRUE(apply->applyCalls[0].keepPorts);
  EXPECT_EQ(core.count("startListener"), 1);
  EXPECT_EQ(core.count("shutdown"), 0);
  // The first line is written while the phase is still running. During the reconnect it becomes
  // starting, as the test with a user stop shows.
  EXPECT_EQ(important(),
            (std::vector<QString>{
                QStringLiteral("Core disconnected | message=core exited, trigger=crashEvent, restoreVpn=true, "
                               "snapshotVpnPhase=running, currentVpnPhase=running"),
                QStringLiteral("Core recovered | message=core exited, restoreVpn=true, requestedRestoreVpn=true, "
                               "restoreVpnBeforeConfig=false")}));
  EXPECT_TRUE(logged(QStringLiteral("enter recover #1")));
  EXPECT_TRUE(logged(QStringLiteral("Core recovery started: trigger=crashEvent, snapshot={coreStatus: connected, "
                                    "vpnPhase: running, isInit: true, isUserDisconnected: false, "
                                    "coreSetupInProgress: false}")));
}

// keepPorts follows the restore: the running VPN above gets true, the stopped one here false. The
// configuration is applied in both cases, but no listener is started here.
TEST_F(CoreRecoveryTest, ConnectedLossWithoutVpnKeepsPortsUnresolvedOnlyWhenRestoring) {
  seed.vpnPhase = VpnPhase::stopped;
  build();
  const CoreRecoveryResultPtr r = finishRecovery(recover(loss()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::recovered);
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_FALSE(apply->applyCalls[0].keepPorts);
  EXPECT_EQ(core.count("startListener"), 0);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
}

TEST_F(CoreRecoveryTest, UserStopDuringReconnectSucceedsWithoutRestart) {
  seed.vpnPhase = VpnPhase::running;
  build();
  // Closed before the recovery starts, so that it stops inside the reconnect and the phase can be
  // changed at a known point.
  core.reconnectGate.close();
  auto p = recover(loss());
  settleUntil([&] { return core.reconnectGate.arrivals() == 1; });
  // The recovery has moved the phase from running to starting by now. Setting it to stopped plays
  // the user's stop, and the restore is skipped because of that change.
  EXPECT_EQ(app().vpnPhase, VpnPhase::starting);
  runtime().setVpnPhase(VpnPhase::stopped);
  core.reconnectGate.open();
  const CoreRecoveryResultPtr r = finishRecovery(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::recovered);
  EXPECT_EQ(core.count("startListener"), 0);
  // Giving up the restore is no failure, so the core is not shut down. The log tells both facts: a
  // restore was requested (true) but not carried out (false).
  EXPECT_EQ(core.count("shutdown"), 0);
  EXPECT_TRUE(logged(QStringLiteral("Core recovery skipped VPN restore because vpn phase changed: VpnPhase.stopped")));
  EXPECT_EQ(important().back(), QStringLiteral("Core recovered | message=core exited, restoreVpn=false, "
                                               "requestedRestoreVpn=true, restoreVpnBeforeConfig=false"));
}

// Each failing step ends in an abort: core shut down, disconnected, VPN stopped.
TEST_F(CoreRecoveryTest, EachFailingStepAbortsWithItsDetail) {
  struct Row {
    const char* name;
    // Called after build(), on the fresh fixture of the row.
    std::function<void(CoreRecoveryTest&)> arrange;
    QString reason;
  };
  // The rows follow the order of the steps: reconnect, configuration, the checks before the
  // restore, then the listener. A step that returns failure and one that throws give different
  // texts, and the thrown text is appended to the latter.
  const std::vector<Row> rows{
      {"reconnect failed",
       [](CoreRecoveryTest& t) { t.core.reconnectOutcome = state::SilentReconnectOutcome::failed; },
       QStringLiteral("重新拉起核心失败：核心生命周期服务未返回成功。")},
      {"reconnect threw",
       [](CoreRecoveryTest& t) { t.core.onReconnected = [] { throw std::runtime_error("spawn failed"); }; },
       QStringLiteral("重新拉起核心异常：spawn failed")},
      {"config not applied", [](CoreRecoveryTest& t) { t.apply->answer = false; },
       QStringLiteral("应用订阅配置失败：配置没有成功写入核心。")},
      {"config threw",
       [](CoreRecoveryTest& t) { t.apply->failure = std::make_exception_ptr(std::runtime_error("bad profile")); },
       QStringLiteral("应用订阅配置异常：bad profile")},
      {"core status changed",
       [](CoreRecoveryTest& t) {
         // Changes the state while the configuration is applied, after the reconnect has set the
         // core to connected, and still answers true. The apply step therefore succeeds and the
         // check before the restore is what fails. The lambda is a coroutine that uses its capture
         // through the closure, which has to live until the run ends; it is stored in `onRun`.
         t.apply->onRun = [&t](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
           t.runtime().setCoreStatus(CoreStatus::connecting);
           co_return true;
         };
       },
       QStringLiteral("恢复 VPN 失败：核心状态变为 CoreStatus.connecting。")},
      {"user disconnected",
       [](CoreRecoveryTest& t) {
         // The flag has to be set this late: were it set before the recovery begins, the loss
         // would be ignored and no failure reported.
         t.apply->onRun = [&t](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
           t.runtime().setUserDisconnected(true);
           co_return true;
         };
       },
       QStringLiteral("恢复 VPN 失败：用户已手动断开连接。")},
      {"signed out before the restore",
       [](CoreRecoveryTest& t) {
         // A default AuthState counts as signed out. Signing out here lets the configuration run
         // first; a user who is signed out from the start gets no configuration run at all.
         t.apply->onRun = [&t](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
           t.authNotifier().set(account::AuthState{});
           co_return true;
         };
       },
       QStringLiteral("恢复 VPN 失败：用户未登录。")},
      {"listener did not start", [](CoreRecoveryTest& t) { t.core.listenerAnswer = false; },
       QStringLiteral("恢复 VPN 失败：VPN 运行状态没有恢复成功。")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the recorded calls, the outcomes and the hooks of the previous row. It has to come
    // before build(), which installs the reconnect hook again.
    core = test::ScriptedVpnCore{};
    apply = std::make_shared<test::RecordingConfigApplyService>();
    seed.vpnPhase = VpnPhase::running;
    // A start time to lose: the check below that it is empty would prove nothing without one.
    seed.startMs = 1234;
    build();
    // After build(), because build() sets `core.onReconnected` and would overwrite the hook of the
    // row where the reconnect throws.
    row.arrange(*this);
    const CoreRecoveryResultPtr r = finishRecovery(recover(loss(QStringLiteral("boom"))));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, CoreRecoveryStatus::failed);
    EXPECT_EQ(r->message, kUserMessage);
    EXPECT_EQ(r->detail, QStringLiteral("原始失联原因：\nboom\n\n恢复失败原因：\n") + row.reason);
    EXPECT_FALSE(r->nonConnectedCrash);
    EXPECT_EQ(app().coreStatus, CoreStatus::disconnected);
    EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
    EXPECT_EQ(app().startMs, std::nullopt);
    // The shutdown is the last call the core gets, so nothing starts it again after the abort.
    EXPECT_EQ(core.calls.back(), "shutdown");
    EXPECT_FALSE(setupInProgress());
  }
}

TEST_F(CoreRecoveryTest, SignedOutAbortsARestoreButRecoversACoreWithoutVpn) {
  for (const VpnPhase phase : {VpnPhase::starting, VpnPhase::running, VpnPhase::stopping, VpnPhase::stopped}) {
    SCOPED_TRACE(enums::enumText(phase));
    core = test::ScriptedVpnCore{};
    apply = std::make_shared<test::RecordingConfigApplyService>();
    seed.vpnPhase = phase;
    auth = account::AuthState{};
    build();
    // Starting and running count as a VPN to bring back; stopping and stopped do not. Only the
    // first two fail for a signed-out user, since a core without a VPN needs no login to be
    // recovered.
    const bool restore = phase == VpnPhase::starting || phase == VpnPhase::running;
    const CoreRecoveryResultPtr r = finishRecovery(recover(loss(QStringLiteral("boom"))));
    ASSERT_TRUE(r);
    // Without a login the configuration is skipped in all four phases, also where the recovery
    // succeeds.
    EXPECT_TRUE(apply->applyCalls.empty());
    if (restore) {
      EXPECT_EQ(r->status, CoreRecoveryStatus::failed);
      EXPECT_EQ(r->detail, QStringLiteral("原始失联原因：\nboom\n\n恢复失败原因：\n恢复 VPN 失败：用户未登录。"));
      EXPECT_EQ(core.calls.back(), "shutdown");
      EXPECT_TRUE(logged(QStringLiteral("Core recovery cannot restore VPN because user is not logged in")));
    } else {
      EXPECT_EQ(r->status, CoreRecoveryStatus::recovered);
      EXPECT_EQ(r->message, kUserMessage);
      EXPECT_EQ(core.count("shutdown"), 0);
      EXPECT_EQ(important().back(),
                QStringLiteral("Core recovered | message=boom, config=skipped because user is not logged in"));
    }
  }
}

TEST_F(CoreRecoveryTest, LossOfACoreThatWasNotConnectedIsRecordedAsACrash) {
  for (const CoreStatus status : {CoreStatus::disconnected, CoreStatus::connecting}) {
    SCOPED_TRACE(enums::enumText(status));
    core = test::ScriptedVpnCore{};
    seed.coreStatus = status;
    build();
    const CoreRecoveryResultPtr r = finishRecovery(recover(loss(QStringLiteral("exit code 2"))));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, CoreRecoveryStatus::failed);
    EXPECT_EQ(r->message, QStringLiteral("exit code 2"));
    EXPECT_FALSE(r->detail);
    EXPECT_TRUE(r->nonConnectedCrash);
    // No call at all: neither a reconnect nor a shutdown is tried for a core that was not
    // connected.
    EXPECT_TRUE(core.calls.empty());
    EXPECT_EQ(important().back(), QStringLiteral("Core crashed | message=exit code 2"));
    // Holds per row because build() empties `records`; otherwise the second row would count two.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, QStringLiteral("Core crash: exit code 2"));
    EXPECT_EQ(records[0].source, QStringLiteral("CoreRecoveryUseCase.recover"));
    EXPECT_TRUE(logged(QStringLiteral("Non-connected crash: coreStatus=") +
                       QString::fromStdString(enums::enumText(status))));
  }
}

// The disconnect the loss was noticed under counts even when the flag is
// cleared again before the recovery begins; a later one leaves the flag set.
TEST_F(CoreRecoveryTest, UserDisconnectIgnoresTheLoss) {
  // `whenNoticed` goes into the signal's snapshot and `now` into the app state; `flagAfter` is the
  // app state's flag once the loss has been ignored. With both set, the flag is used up and ends
  // false.
  struct Row {
    const char* name;
    bool whenNoticed;
    bool now;
    bool flagAfter;
  };
  for (const Row& row : {Row{"noticed, cleared since", true, false, false}, Row{"noticed and now", true, true, false},
                         Row{"only now", false, true, true}}) {
    SCOPED_TRACE(row.name);
    core = test::ScriptedVpnCore{};
    seed.vpnPhase = VpnPhase::running;
    seed.isUserDisconnected = row.now;
    build();
    CoreLossSignal signal = loss();
    // loss() has just captured the current flag, so the snapshot is overwritten to make the two
    // differ.
    signal.snapshot.isUserDisconnected = row.whenNoticed;
    const CoreRecoveryResultPtr r = finishRecovery(recover(signal));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, CoreRecoveryStatus::ignored);
    EXPECT_EQ(r->message, QStringLiteral("core exited"));
    EXPECT_FALSE(r->nonConnectedCrash);
    EXPECT_TRUE(core.calls.empty());
    EXPECT_EQ(important(), std::vector<QString>{QStringLiteral("Core shutdown by user")});
    EXPECT_EQ(app().isUserDisconnected, row.flagAfter);
    // An ignored loss leaves the VPN phase as it was; it is not set to stopped.
    EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  }
}

// A second loss during a recovery waits; once the first recovered, the core is
// asked again (2 s) and only a true answer drops the queued loss.
TEST_F(CoreRecoveryTest, QueuedLossIsRevalidatedAfterTheRecovery) {
  struct Row {
    const char* name;
    std::optional<bool> answer;
    bool throws;
    int reconnects;
  };
  // `reconnects` counts both losses: 1 when the queued one is dropped, 2 when it is recovered too.
  // The last row has a true answer and also an error, and the error wins: a recheck that fails
  // does not drop the loss.
  for (const Row& row : {Row{"initialised", true, false, 1}, Row{"not initialised", false, false, 2},
                         Row{"no reply", std::nullopt, false, 2}, Row{"recheck failed", true, true, 2}}) {
    SCOPED_TRACE(row.name);
    core = test::ScriptedVpnCore{};
    liveness.answer = row.answer;
    liveness.failure = row.throws ? std::make_exception_ptr(std::runtime_error("pipe closed")) : nullptr;
    // Questions and log lines of the previous row must go. The first row logs the line about a
    // stale loss, and the second expects it to be absent.
    liveness.asked.clear();
    shell::viewerLogBuffer().clear();
    build();
    core.reconnectGate.close();
    auto first = recover(loss(QStringLiteral("first")));
    // Only when the first recovery is held in its reconnect is the second loss sure to be queued.
    settleUntil([&] { return core.reconnectGate.arrivals() == 1; });
    auto second = recover(loss(QStringLiteral("second"), CoreLossTrigger::periodicProbe));
    EXPECT_EQ(recovery->pendingCount(), 1u);
    // The queued snapshot says disconnected because the first recovery has already marked the core
    // as lost. That does not make the replayed loss a crash of a core that was not connected: the
    // rows that replay it still end as recovered.
    EXPECT_TRUE(logged(QStringLiteral("Core recovery queued pending loss: trigger=periodicProbe, snapshot={coreStatus: "
                                      "disconnected, vpnPhase: stopped, isInit: true, isUserDisconnected: false, "
                                      "coreSetupInProgress: false}")));
    core.reconnectGate.open();
    const CoreRecoveryResultPtr a = finishRecovery(first);
    const CoreRecoveryResultPtr b = finishRecovery(second);
    ASSERT_TRUE(a);
    // Compares pointers: both callers get the same result object, the one from the end of the
    // whole run.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->status, CoreRecoveryStatus::recovered);
    // One question with a limit of 2000 ms, whatever the answer. The second recovery is not
    // followed by another, as nothing is queued any more.
    EXPECT_EQ(liveness.asked, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
    EXPECT_EQ(core.count("silentReconnect"), row.reconnects);
    EXPECT_TRUE(logged(QStringLiteral("Core recovery replaying pending loss: previous=crashEvent, pending=periodicProbe")));
    EXPECT_EQ(logged(QStringLiteral("Core recovery ignored stale queued loss because core responded: initialized=true")),
              row.reconnects == 1);
    EXPECT_EQ(logged(QStringLiteral("Core recovery queued loss recheck failed: ")), row.throws);
    EXPECT_FALSE(recovery->isRecovering());
    EXPECT_EQ(recovery->pendingCount(), 0u);
  }
}

// The user quits while a loss is queued: the replayed loss keeps the snapshot
// of when it was noticed and is ignored; the flag stays set.
TEST_F(CoreRecoveryTest, ExitWhileQueuedIgnoresTheReplayedLossAndKeepsTheFlag) {
  build();
  core.reconnectGate.close();
  auto first = recover(loss(QStringLiteral("first")));
  settleUntil([&] { return core.reconnectGate.arrivals() == 1; });
  auto second = recover(loss(QStringLiteral("second")));
  // Set after the second loss was created, so its snapshot still has the flag false. The
  // disconnect is seen only in the app state, which is why the flag is not cleared.
  runtime().setUserDisconnected(true);
  core.reconnectGate.open();
  const CoreRecoveryResultPtr r = finishRecovery(second);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::ignored);
  EXPECT_EQ(r->message, QStringLiteral("second"));
  // The first caller also gets the ignored result, although its own reconnect succeeded.
  EXPECT_EQ(finishRecovery(first), r);
  // The user's disconnect settles the queued loss before the core would be asked.
  EXPECT_TRUE(liveness.asked.empty());
  EXPECT_EQ(core.count("silentReconnect"), 1);
  EXPECT_TRUE(app().isUserDisconnected);
  EXPECT_EQ(important().back(), QStringLiteral("Core shutdown by user"));
}

// A failed recovery empties the queue: the waiting losses share its result.
TEST_F(CoreRecoveryTest, FailedRecoveryDropsTheQueue) {
  build();
  core.reconnectOutcome = state::SilentReconnectOutcome::failed;
  core.reconnectGate.close();
  auto first = recover(loss());
  // Holds the failing reconnect long enough for the second loss to join the queue.
  settleUntil([&] { return core.reconnectGate.arrivals() == 1; });
  auto second = recover(loss());
  core.reconnectGate.open();
  const CoreRecoveryResultPtr r = finishRecovery(first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::failed);
  EXPECT_EQ(finishRecovery(second), r);
  // A single reconnect shows that the second loss was dropped and not replayed; its caller got the
  // first one's result object.
  EXPECT_EQ(core.count("silentReconnect"), 1);
  EXPECT_EQ(recovery->pendingCount(), 0u);
  EXPECT_FALSE(recovery->isRecovering());
}

TEST_F(CoreRecoveryTest, AnAttemptThatThrowsReachesEveryCallerAndTheNextLossRecoversAnew) {
  build();
  flaky->fail = true;
  test::StepGate hold;
  hold.close();
  // Holds the executor so that the second loss joins before the first runs.
  auto busy = test::startProbe(executor.run(QStringLiteral("vpn-start"), [&hold](int, core::ExecutorHandle&) -> QCoro::Task<> {
    co_await hold.pass();
  }));
  // Neither loss can be handled yet, as the executor is still busy, so both callers wait on the
  // same attempt and both receive its exception.
  auto first = recover(loss());
  auto second = recover(loss());
  hold.open();
  finish(first);
  finish(second);
  EXPECT_TRUE(first.failed<std::runtime_error>());
  EXPECT_TRUE(second.failed<std::runtime_error>());
  EXPECT_FALSE(recovery->isRecovering());
  EXPECT_FALSE(setupInProgress());
  // Number 2 because the busy "vpn-start" run took number 1 on the same executor.
  EXPECT_TRUE(logged(QStringLiteral("exit recover #2 error=")));
  // The queued loss is kept for the next recovery, which recovers anew.
  EXPECT_EQ(recovery->pendingCount(), 1u);
  flaky->fail = false;
  // A loss is recovered only from the connected state; otherwise it would be recorded as a crash.
  runtime().setCoreStatus(CoreStatus::connected);
  // With a false answer the loss left in the queue is replayed. That gives the two reconnects
  // expected below, one for the new loss and one for the kept one.
  liveness.answer = false;
  const CoreRecoveryResultPtr r = finishRecovery(recover(loss()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::recovered);
  EXPECT_EQ(core.count("silentReconnect"), 2);
  // The busy run uses `hold` by reference, so it is brought to its end while `hold` still exists.
  finish(busy);
}

TEST_F(CoreRecoveryTest, DescribeApplyFailureRows) {
  struct Row {
    const char* name;
    std::exception_ptr error;
    QString text;
  };
  // The two special texts must match in full; one more character gives the general text with the
  // error appended. The server list text also needs a StateError, while the setupConfig text is
  // recognised from a plain runtime_error.
  const std::vector<Row> rows{
      {"server list, state error", std::make_exception_ptr(state::StateError("核心服务没有返回服务器列表")),
       QStringLiteral("核心恢复后仍无法读取服务器列表，可能是核心服务仍无响应。")},
      {"server list text, not a state error",
       std::make_exception_ptr(std::runtime_error("核心服务没有返回服务器列表")),
       QStringLiteral("应用订阅配置异常：核心服务没有返回服务器列表")},
      {"state error with more text", std::make_exception_ptr(state::StateError("核心服务没有返回服务器列表。")),
       QStringLiteral("应用订阅配置异常：核心服务没有返回服务器列表。")},
      {"setupConfig silent", std::make_exception_ptr(std::runtime_error("核心服务没有响应 setupConfig")),
       QStringLiteral("核心恢复后仍无法写入配置，可能是核心服务仍无响应。")},
      {"setupConfig text with more", std::make_exception_ptr(std::runtime_error("核心服务没有响应 setupConfig!")),
       QStringLiteral("应用订阅配置异常：核心服务没有响应 setupConfig!")},
      {"anything else", std::make_exception_ptr(std::runtime_error("disk full")),
       QStringLiteral("应用订阅配置异常：disk full")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(core::describeApplyFailure(row.error), row.text);
  }
}

TEST_F(CoreRecoveryTest, FailureDetailLeavesOutAnEmptyReasonAndTrailingSpace) {
  // An empty reason drops its heading and the blank line before it, and the spaces and newline
  // after "gone" are cut from the end.
  EXPECT_EQ(core::buildRecoveryFailureDetail(QStringLiteral("gone  \n"), QString()), QStringLiteral("原始失联原因：\ngone"));
  EXPECT_EQ(core::buildRecoveryFailureDetail(QStringLiteral("gone"), QStringLiteral("why\n")),
            QStringLiteral("原始失联原因：\ngone\n\n恢复失败原因：\nwhy"));
}

}  // namespace
}  // namespace qirvo
