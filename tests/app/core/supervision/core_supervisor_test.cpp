// Core supervision on fake time: the health tick, the loss hand-over, the
// alert flow and its dialogs, the settings listeners and the disposal. The
// recovery, the core's getIsInit, the lifecycle and the frames are scripted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <memory>
#include <stdexcept>

#include "app/core/providers/core_params_providers.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/core/supervision/core_error_dialogs.h"
#include "app/core/supervision/core_health_monitor.h"
#include "app/core/supervision/core_supervisor.h"
#include "app/l10n/messages.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_core_liveness.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/fake_network_conflict.h"
#include "tests/support/fake_ui.h"
#include "tests/support/memory_config_store.h"
#include "tests/support/temp_dir.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using core::AlertRequest;
using core::AppLifecycleState;
using core::CoreLossTrigger;
using core::CoreRecoveryResult;
using core::CoreRecoveryResultPtr;
using core::CoreRecoveryStatus;
using state::CoreStatus;
using state::VpnPhase;

// Records every loss; answers the scripted result, optionally after a gate.
class ScriptedRecovery : public core::CoreLossRecovery {
 public:
  std::vector<core::CoreLossSignal> losses;
  // Tests may replace this while a recovery waits at the gate, as recover reads it after passing.
  CoreRecoveryResultPtr result = recovered();
  test::StepGate gate;

  // Each call makes a new object. That matters because the supervisor tells results apart by
  // pointer, not by content.
  static CoreRecoveryResultPtr recovered() {
    return std::make_shared<const CoreRecoveryResult>(CoreRecoveryResult{CoreRecoveryStatus::recovered, "ok", {}, false});
  }
  static CoreRecoveryResultPtr failed(const QString& detail = QStringLiteral("原始失联原因：\nexit"),
                                      bool nonConnected = false) {
    return std::make_shared<const CoreRecoveryResult>(
        CoreRecoveryResult{CoreRecoveryStatus::failed, QStringLiteral("core stopped"), detail, nonConnected});
  }
  // The loss is noted before the gate, so a test that holds the gate closed can already see it
  // while the recovery is still running. The signal is taken by value and so outlives the
  // suspension.
  QCoro::Task<CoreRecoveryResultPtr> recover(core::CoreLossSignal signal) override {
    losses.push_back(signal);
    co_await gate.pass();
    co_return CoreRecoveryResultPtr(result);
  }
};

class FixedConflictReporter : public core::CoreLogConflictReporter {
 public:
  // Returned for whatever line comes in, so a test controls the hint through this one notice and
  // checks in lines what was asked.
  std::shared_ptr<const network::NetworkConflictNotice> notice =
      std::make_shared<network::NetworkConflictNotice>(test::sampleConflictNotice());
  std::vector<QString> lines;
  std::shared_ptr<const network::NetworkConflictNotice> reportCoreLogLine(const QString& line) override {
    lines.push_back(line);
    return notice;
  }
};

// Notes whether the app-wide loading flag was on while the live settings went out.
class LoadingAwareApplier : public test::RecordingCoreConfigApplier {
 public:
  std::function<bool()> loading;
  std::vector<bool> loadingSeen;
  QCoro::Task<void> applyUpdateParams() override {
    // Sampled before the base class records the push, so it shows the flag as it stood when the
    // push began. With no callback set it counts as false.
    loadingSeen.push_back(loading && loading());
    auto pushing = test::RecordingCoreConfigApplier::applyUpdateParams();
    co_await std::move(pushing);
  }
};

class FailingReporter : public shell::CrashEventReporter {
 public:
  QCoro::Task<QString> sendCrashRecord(shell::CrashRecord, QString, QString, bool) override { co_return QString(); }
  // Throws out of the call itself, standing for a collector that is down at the moment a dialog
  // wants to report.
  QString captureEvent(const shell::CrashReportEvent&) override { throw std::runtime_error("collector down"); }
};

class CoreSupervisorTest : public ::testing::Test {
 public:
  CoreSupervisorTest() {
    // The baseline is a core that is up: initialised, connected and running. From here a health
    // tick does ask the core, and tests edit seed before make() to depart from it.
    seed.isInit = true;
    seed.coreStatus = CoreStatus::connected;
    seed.vpnPhase = VpnPhase::running;
    // The log buffer is shared by the whole process, so lines of an earlier test would otherwise
    // satisfy logged().
    shell::viewerLogBuffer().clear();
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(o);
    navigator->current = context;
  }
  ~CoreSupervisorTest() override {
    // The supervisor goes first, so no new alert can arise while the dialogs are being answered.
    // Closing them then lets the code awaiting each answer finish while the container and the
    // dialogs object still exist.
    supervisor.reset();
    closeDialogs();
  }

  // Builds the container, the health monitor, the dialogs and the supervisor from the fixture's
  // current fields. Anything read at construction, such as seed, reporter or frameHook, must be
  // set before the call. To build again, a test resets the supervisor first, as it holds a
  // reference to the container that is replaced here.
  void make() {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::configStoreProvider.overrideWith(test::memoryConfigStore()),
        state::runtimeAppStateProvider.overrideWith([s = seed] { return std::make_shared<state::RuntimeAppState>(s); }),
        ui::navigatorHandleProvider.overrideWithValue(std::shared_ptr<ui::NavigatorHandle>(navigator))});
    health = std::make_unique<core::CoreHealthMonitor>(*container, liveness);
    dialogs = std::make_unique<core::CoreErrorDialogs>(core::CoreErrorDialogs::Dependencies{
        .container = container.get(),
        .lifecycle = &lifecycle,
        .reporter = reporter,
        .clock = &time,
        .versionLine = [] { return QStringLiteral("0.17.5 | release | macos-amd64"); }});
    supervisor = std::make_unique<core::CoreSupervisor>(
        *container, core::CoreSupervisor::Dependencies{.dispatcher = &dispatcher,
                                                       .client = nullptr,
                                                       .liveness = &liveness,
                                                       .health = health.get(),
                                                       .recovery = &recovery,
                                                       .crash = crash.get(),
                                                       .timers = &time,
                                                       .debouncer = &debouncer,
                                                       .frames = frameHook,
                                                       .lifecycle = &lifecycle,
                                                       .dialogs = dialogs.get(),
                                                       .conflictReporter = &conflicts,
                                                       .applier = &applier,
                                                       .applyService = apply,
                                                       .guard = container->read(ui::asyncGuardProvider),
                                                       .system = [] { return shell::System{}; },
                                                       .updateGroups = {},
                                                       .ownContext = nullptr});
  }

  state::AppState app() const { return container->read(state::runtimeAppStateProvider); }
  state::RuntimeAppState& runtime() { return *container->readNotifier(state::runtimeAppStateProvider); }
  // Work hops between fake time and the real event loop, and a step finished on one side may post
  // the next on the other. Four rounds of a flush and 5 ms of event loop, then a last flush, carry
  // such chains to their end. The fake clock does not move, so no interval runs out in here.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      time.flush();
      test::spinUntil([] { return false; }, 5ms);
    }
    time.flush();
  }
  // Moves fake time by one full health interval, which makes the supervisor's own timer fire once,
  // then lets the probe run as far as its gates allow.
  void tick() {
    time.advance(core::CoreSupervisor::kHealthInterval);
    settle();
  }
  // Ends a frame and lets what it started run.
  void frame() {
    frames.endFrame();
    settle();
  }
  // Dismisses without a choice, one dialog at a time. The settle after each answer runs the code
  // that waited for it, and a dialog that code opens is closed by the next round.
  void closeDialogs() {
    while (!context->dialogs.empty()) {
      context->answer(std::nullopt);
      settle();
    }
  }
  static bool logged(const QString& part) {
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (line.contains(part)) return true;
    return false;
  }
  // Leaves the alert queued, not shown: the crash is reported and its recovery has failed, but the
  // dialog waits for a frame. Tests look at that state or call frame() to go on.
  void failRecovery(CoreRecoveryResultPtr result = ScriptedRecovery::failed()) {
    recovery.result = std::move(result);
    supervisor->onCrash(QStringLiteral("exit 2"));
    settle();
  }
  // at() throws when there is no such dialog, so a missing one fails the test instead of reading
  // past the end.
  QString shownMessage(std::size_t i = 0) const {
    return context->dialogs.at(i).content.properties.value(QStringLiteral("message")).toString();
  }

  test::TempDir dir{"supervisor"};
  state::AppState seed = state::initialAppState(false, 14);
  async::FakeTime time;
  std::unique_ptr<shell::CrashManager> crash;
  shell::Debouncer debouncer{time};
  core::CoreEventDispatcher dispatcher{*crash, debouncer, time};
  test::ScriptedCoreLiveness liveness;
  ScriptedRecovery recovery;
  core::ManualAppLifecycle lifecycle;
  test::FakeFrameScheduler frames;
  shell::FrameScheduler* frameHook = &frames;  // what the supervisor shows its alerts after
  FixedConflictReporter conflicts;
  LoadingAwareApplier applier;
  std::shared_ptr<test::RecordingConfigApplyService> apply = std::make_shared<test::RecordingConfigApplyService>();
  std::shared_ptr<shell::CrashEventReporter> reporter = std::make_shared<shell::RecordingCrashEventReporter>();
  std::shared_ptr<test::FakeViewContext> context = std::make_shared<test::FakeViewContext>();
  std::shared_ptr<test::FakeNavigatorHandle> navigator = std::make_shared<test::FakeNavigatorHandle>();
  // These four are declared in order of dependence. Destruction runs backwards, so the supervisor
  // goes before the dialogs and the health monitor it points to, and the container they all use
  // goes last.
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<core::CoreHealthMonitor> health;
  std::unique_ptr<core::CoreErrorDialogs> dialogs;
  std::unique_ptr<core::CoreSupervisor> supervisor;
};

// ---- health probe --------------------------------------------------------------------

TEST_F(CoreSupervisorTest, ProbeRunsOnlyWhileTheCoreIsMeantToBeUp) {
  // Each row departs from a healthy core in one respect. edit changes the seed before the
  // container exists, while setup has to wait for it, because that flag lives in a provider.
  struct Row {
    const char* name;
    std::function<void(state::AppState&)> edit;
    bool setup;
    bool asks;
  };
  const std::vector<Row> rows{
      {"healthy", [](state::AppState&) {}, false, true},
      {"disconnected", [](state::AppState& s) { s.coreStatus = CoreStatus::disconnected; }, false, false},
      {"connecting", [](state::AppState& s) { s.coreStatus = CoreStatus::connecting; }, false, false},
      {"not initialised", [](state::AppState& s) { s.isInit = false; }, false, false},
      {"user disconnected", [](state::AppState& s) { s.isUserDisconnected = true; }, false, false},
      {"set-up running", [](state::AppState&) {}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    supervisor.reset();
    seed = state::initialAppState(false, 14);
    seed.isInit = true;
    seed.coreStatus = CoreStatus::connected;
    row.edit(seed);
    liveness.asked.clear();
    make();
    // After make(), since the flag belongs to the new container; set earlier it would be lost with
    // the old one.
    if (row.setup) container->readNotifier(core::coreSetupInProgressProvider)->begin();
    auto p = test::startProbe(health->probe());
    settle();
    ASSERT_TRUE(p.succeeded());
    const core::CoreLivenessResult r = p.value();
    EXPECT_EQ(r.status, row.asks ? core::CoreLivenessStatus::alive : core::CoreLivenessStatus::skipped);
    // The result carries the state it was decided on, skipped or not, so the log can tell why.
    EXPECT_EQ(r.snapshot, core::CoreRuntimeSnapshot::capture(app(), row.setup));
    if (!row.asks) {
      EXPECT_EQ(r.message, QStringLiteral("core liveness probe skipped: trigger=periodic, snapshot=") + r.snapshot.toMapText());
    }
    tick();
    // A healthy core is asked twice, once by the direct probe and once by the supervisor's timer.
    // In the other rows neither path reaches the core.
    EXPECT_EQ(liveness.asked.size(), row.asks ? 2u : 0u);
    EXPECT_TRUE(recovery.losses.empty());
  }
}

TEST_F(CoreSupervisorTest, ADeadMuteOrFailingCoreIsOnePeriodicLoss) {
  // The three ways a core can be found lost: it answers false, it gives no answer, or asking it
  // throws. The last two count as no response. In the failing row the exception wins over the
  // answer true.
  struct Row {
    const char* name;
    std::optional<bool> answer;
    bool throws;
    QString message;
    bool noResponse;
  };
  const std::vector<Row> rows{
      {"deinitialised", false, false, QStringLiteral("core liveness probe found deinitialized core: trigger=periodic"),
       false},
      {"mute", std::nullopt, false, QStringLiteral("core liveness probe had no response: trigger=periodic"), true},
      {"failing", true, true, QStringLiteral("core liveness probe failed: trigger=periodic, error="), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    supervisor.reset();
    recovery.losses.clear();
    liveness.answer = row.answer;
    liveness.failure = row.throws ? std::make_exception_ptr(std::runtime_error("pipe broken")) : nullptr;
    make();
    // A probe started by hand yields a result and a log line but reports no loss; turning it into
    // one is the supervisor's part, checked below with its own timer.
    auto p = test::startProbe(health->probe());
    settle();
    ASSERT_TRUE(p.succeeded());
    EXPECT_EQ(p.value().noResponse, row.noResponse);
    // Only the start is compared, because the failing row's text goes on with the error itself.
    EXPECT_TRUE(p.value().message.startsWith(row.message));
    EXPECT_EQ(static_cast<bool>(p.value().error), row.throws);
    EXPECT_TRUE(logged(row.message));

    // The interval is five seconds: at 4999 ms nothing has happened, and one more millisecond
    // brings exactly one loss.
    time.advance(4999ms);
    settle();
    EXPECT_TRUE(recovery.losses.empty());
    time.advance(1ms);
    settle();
    ASSERT_EQ(recovery.losses.size(), 1u);
    const core::CoreLossSignal& s = recovery.losses[0];
    EXPECT_EQ(s.trigger, CoreLossTrigger::periodicProbe);
    EXPECT_TRUE(s.message.startsWith(row.message));
    EXPECT_EQ(s.snapshot, health->snapshot());
    EXPECT_EQ(static_cast<bool>(s.error), row.throws);
    EXPECT_EQ(supervisor->probeEpoch(), 1);
    // The flag is down again because the recovery finished inside the same settle.
    EXPECT_FALSE(supervisor->probing());
  }
}

TEST_F(CoreSupervisorTest, CrashEventIsOneLossWhateverTheState) {
  // In this state the periodic probe would be skipped. A crash event needs no such check, since
  // the process has reported its own end.
  seed.coreStatus = CoreStatus::disconnected;
  make();
  dispatcher.add(core::CoreEvent{state::CoreEventType::crash, records::Json("process exited: 9")});
  settle();
  ASSERT_EQ(recovery.losses.size(), 1u);
  EXPECT_EQ(recovery.losses[0].trigger, CoreLossTrigger::crashEvent);
  EXPECT_EQ(recovery.losses[0].message, QStringLiteral("process exited: 9"));
  // A crash event carries text but no exception, unlike a probe that failed by throwing.
  EXPECT_FALSE(recovery.losses[0].error);
  EXPECT_TRUE(logged(QStringLiteral("onCrash called: message=\"process exited: 9\", snapshot={coreStatus: disconnected, "
                                    "vpnPhase: running, isInit: true, isUserDisconnected: false, coreSetupInProgress: false}")));
}

TEST_F(CoreSupervisorTest, AShutdownOnPurposeDuringAProbeReportsNothing) {
  make();
  // The gate is closed before the tick, so the probe is caught between asking and answering. The
  // arrival count confirms that it really waits there before the shutdown is announced.
  liveness.gate.close();
  liveness.answer = std::nullopt;
  tick();
  ASSERT_EQ(liveness.gate.arrivals(), 1);
  container->readNotifier(core::coreShutdownEpochProvider)->increment();
  // Logged as soon as the epoch moves, while the probe still waits, and not when its answer
  // arrives.
  EXPECT_TRUE(logged(QStringLiteral("Core health probe invalidated by intentional shutdown epoch=1")));
  liveness.gate.open();
  settle();
  EXPECT_TRUE(recovery.losses.empty());
  EXPECT_FALSE(supervisor->probing());
  // The late answer is dropped without a word. The "ignored" line belongs to another case, a state
  // that changed under the same epoch.
  EXPECT_FALSE(logged(QStringLiteral("Core health probe ignored")));
  // The next probe, under the new epoch, reports again.
  tick();
  EXPECT_EQ(recovery.losses.size(), 1u);
}

TEST_F(CoreSupervisorTest, AnAnswerAfterTheStateChangedIsIgnored) {
  // The probe starts while the core should be up, and the state changes before its answer of false
  // comes back. That answer would be a loss, but it no longer applies, so it is logged with the
  // state found on return and dropped.
  struct Row {
    const char* name;
    std::function<void(CoreSupervisorTest&)> change;
    QString snapshot;
  };
  const std::vector<Row> rows{
      {"user disconnected", [](CoreSupervisorTest& t) { t.runtime().setUserDisconnected(true); },
       QStringLiteral("{coreStatus: connected, vpnPhase: running, isInit: true, isUserDisconnected: true, "
                      "coreSetupInProgress: false}")},
      {"set-up running",
       [](CoreSupervisorTest& t) { t.container->readNotifier(core::coreSetupInProgressProvider)->begin(); },
       QStringLiteral("{coreStatus: connected, vpnPhase: running, isInit: true, isUserDisconnected: false, "
                      "coreSetupInProgress: true}")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    supervisor.reset();
    shell::viewerLogBuffer().clear();
    // A fresh object brings an open gate and an empty list of questions, so nothing carries over
    // from the row before.
    liveness = test::ScriptedCoreLiveness{};
    liveness.answer = false;
    liveness.gate.close();
    make();
    tick();
    // Has to run between the tick and the opening of the gate. Any earlier and the probe would be
    // skipped outright, any later and the loss would already be reported.
    row.change(*this);
    liveness.gate.open();
    settle();
    EXPECT_TRUE(recovery.losses.empty());
    EXPECT_TRUE(logged(QStringLiteral("Core health probe ignored because current state changed: ") + row.snapshot));
  }
}

TEST_F(CoreSupervisorTest, NoTickWhileAProbeOrItsRecoveryRuns) {
  make();
  liveness.gate.close();
  liveness.answer = false;
  tick();
  tick();
  // The second tick comes while the first probe is still unanswered and must not start another.
  EXPECT_EQ(liveness.asked.size(), 1u);  // the first probe still waits
  // Closed before the probe's gate opens; otherwise the recovery would finish within the next
  // settle, and the stretch where it holds back the ticks could not be observed.
  recovery.gate.close();
  liveness.gate.open();
  settle();
  ASSERT_EQ(recovery.losses.size(), 1u);
  // The flag covers the probe and the recovery it leads to. Were it cleared after the probe, the
  // tick below would report the same dead core again while it is being recovered.
  EXPECT_TRUE(supervisor->probing());
  tick();
  EXPECT_EQ(liveness.asked.size(), 1u);  // its recovery still runs
  recovery.gate.open();
  settle();
  EXPECT_FALSE(supervisor->probing());
  tick();
  EXPECT_EQ(liveness.asked.size(), 2u);
}

TEST_F(CoreSupervisorTest, ASystemThatCannotBeObtainedEndsTheTickAndClearsTheFlag) {
  make();
  // The supervisor from make() gives way to one with a failing system callback, while its health
  // monitor and dialogs are used again.
  supervisor.reset();
  core::CoreSupervisor::Dependencies deps{.dispatcher = &dispatcher, .liveness = &liveness, .health = health.get(),
                                          .recovery = &recovery, .crash = crash.get(), .timers = &time,
                                          .debouncer = &debouncer, .frames = &frames, .lifecycle = &lifecycle,
                                          .dialogs = dialogs.get()};
  deps.system = []() -> shell::System { throw std::runtime_error("no system yet"); };
  supervisor = std::make_unique<core::CoreSupervisor>(*container, deps);
  auto p = test::startProbe(supervisor->onHealthTick());
  settle();
  // The exception reaches whoever awaits the tick. The flag must still be cleared on that path, or
  // no later tick would probe again.
  EXPECT_TRUE(p.failed<std::runtime_error>());
  EXPECT_FALSE(supervisor->probing());
  // The system is obtained before the core is asked, so the failure comes without a question to
  // the core.
  EXPECT_TRUE(liveness.asked.empty());
}

// ---- alerts ----------------------------------------------------------------------------

TEST_F(CoreSupervisorTest, FailedRecoveryShowsTheCoreErrorDialogAfterTheNextFrame) {
  make();
  failRecovery();
  EXPECT_TRUE(context->dialogs.empty());
  // Before showing this alert the supervisor asks the core once more, and a core that answers true
  // makes it drop the alert. Answering false keeps the dialog coming.
  liveness.answer = false;
  frame();
  ASSERT_EQ(context->dialogs.size(), 1u);
  const auto& d = context->dialogs[0];
  EXPECT_EQ(d.content.key, ui::DialogKey::coreError);
  EXPECT_TRUE(d.route.barrierDismissible);
  EXPECT_EQ(shownMessage(), QStringLiteral("core stopped"));
  EXPECT_EQ(d.content.properties.value("detail").toString(), QStringLiteral("原始失联原因：\nexit"));
  // The hint is absent, not empty, because this failure is not marked as a non-connected crash.
  EXPECT_FALSE(d.content.properties.value("hint").isValid());
  EXPECT_EQ(d.content.properties.value("versionLine").toString(), QStringLiteral("0.17.5 | release | macos-amd64"));
  // The dialog shows the supervisor's clock in local time, so the expected text is derived from
  // the fake clock and not from the real one.
  EXPECT_EQ(d.content.properties.value("time").toString(),
            QDateTime::fromMSecsSinceEpoch(time.currentMSecsSinceEpoch()).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
  // The single recheck, with its one-second limit.
  EXPECT_EQ(liveness.asked, std::vector<std::chrono::milliseconds>{1000ms});
  // This is a static state shared by all instances, so a dialog left open here would block the
  // core error dialogs of later tests.
  EXPECT_TRUE(core::CoreErrorDialogs::coreErrorDialogOpen());
  closeDialogs();
  EXPECT_FALSE(core::CoreErrorDialogs::coreErrorDialogOpen());
}

TEST_F(CoreSupervisorTest, ANonConnectedCrashCarriesTheConflictHint) {
  make();
  liveness.answer = false;
  // true marks the crash as non-connected. The failure message is then passed to the conflict
  // reporter as if it were a core log line, and the notice it returns becomes the hint.
  failRecovery(ScriptedRecovery::failed({}, true));
  frame();
  ASSERT_EQ(context->dialogs.size(), 1u);
  EXPECT_EQ(conflicts.lines, std::vector<QString>{QStringLiteral("core stopped")});
  EXPECT_EQ(context->dialogs[0].content.properties.value("hint").toString(),
            l10n::Messages().networkConflictErrorHint(conflicts.notice->detailsText()));
}

TEST_F(CoreSupervisorTest, TheSameResultAlertsOnceAndOnlyFailuresAlert) {
  make();
  const CoreRecoveryResultPtr result = ScriptedRecovery::failed();
  // Handing in the same pointer twice queues one frame callback. The copy below has equal content
  // but another address, so it counts as a new failure and brings the total to two.
  supervisor->onCoreRecoveryResult(result);
  supervisor->onCoreRecoveryResult(result);
  EXPECT_EQ(frames.pendingCount(), 1u);
  // An equal result of another recovery is another alert; a recovered one is none.
  supervisor->onCoreRecoveryResult(std::make_shared<const CoreRecoveryResult>(*result));
  supervisor->onCoreRecoveryResult(ScriptedRecovery::recovered());
  EXPECT_EQ(frames.pendingCount(), 2u);
  // A recovered result raises no alert but is still remembered as the latest one.
  EXPECT_EQ(supervisor->lastRecoveryResult()->status, CoreRecoveryStatus::recovered);
}

// In the background the alert waits; back in front it is shown, unless the
// core answers getIsInit with true within 1 s.
TEST_F(CoreSupervisorTest, ABackgroundAlertWaitsForResumeAndIsRecheckedThen) {
  struct Row {
    const char* name;
    std::optional<bool> answer;
    bool throws;
    bool coreConnected;
    bool shown;
    std::size_t asks;
  };
  // "core fine" is the one row that drops the alert. An answer of false, silence or an exception
  // all let it through, and with a disconnected core nothing is asked: the alert is shown although
  // the script would have answered true.
  const std::vector<Row> rows{
      {"core fine", true, false, true, false, 1},
      {"core not initialised", false, false, true, true, 1},
      {"no reply", std::nullopt, false, true, true, 1},
      {"recheck failed", true, true, true, true, 1},
      {"core not connected", true, false, false, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    supervisor.reset();
    // The dialog of the previous row would still count as open and make this row's alert
    // disappear.
    closeDialogs();
    shell::viewerLogBuffer().clear();
    liveness = test::ScriptedCoreLiveness{};
    // Paused before the failure, so the frame finds the app in the background and parks the alert
    // instead of showing it.
    lifecycle.set(AppLifecycleState::paused);
    make();
    failRecovery();
    frame();
    EXPECT_TRUE(context->dialogs.empty());
    ASSERT_TRUE(supervisor->pendingAlert());
    EXPECT_TRUE(logged(QStringLiteral("Core error dialog deferred because app is not resumed.")));
    liveness.answer = row.answer;
    liveness.failure = row.throws ? std::make_exception_ptr(std::runtime_error("pipe broken")) : nullptr;
    // Changed after the alert is parked, because the recheck on resume looks at the status of that
    // moment and not at the one from the time of the crash.
    if (!row.coreConnected) runtime().setCoreStatus(CoreStatus::disconnected);
    lifecycle.set(AppLifecycleState::resumed);
    // Resuming takes the parked alert at once and queues it again, so it needs another frame
    // before the dialog can appear.
    EXPECT_FALSE(supervisor->pendingAlert());
    frame();
    EXPECT_EQ(context->dialogs.size(), row.shown ? 1u : 0u);
    EXPECT_EQ(liveness.asked.size(), row.asks);
    EXPECT_EQ(logged(QStringLiteral("Dropped stale deferred core error dialog because core responded: initialized=true")),
              !row.shown);
    EXPECT_EQ(logged(QStringLiteral("Deferred core error dialog recheck failed: ")), row.throws);
  }
}

TEST_F(CoreSupervisorTest, WithoutAUsableContextTheAlertWaits) {
  struct Row {
    const char* name;
    bool hasContext;
    bool warned;
  };
  for (const Row& row : {Row{"no context", false, true}, Row{"unmounted", true, false}}) {
    SCOPED_TRACE(row.name);
    supervisor.reset();
    shell::viewerLogBuffer().clear();
    // Each row breaks one link: either the navigator has no context while the fake one is fine, or
    // it hands out a context that is no longer mounted.
    context->isMounted = !row.hasContext;
    navigator->current = row.hasContext ? context : nullptr;
    make();
    liveness.answer = false;
    failRecovery();
    frame();
    EXPECT_TRUE(context->dialogs.empty());
    EXPECT_TRUE(supervisor->pendingAlert());
    // An unmounted context makes the alert wait just the same, but without the warning.
    EXPECT_EQ(logged(QStringLiteral("Unable to present dialog because no navigator context is available.")), row.warned);
    // Once the window is back and the app resumed, the waiting alert is shown.
    context->isMounted = true;
    navigator->current = context;
    // Called directly, since the lifecycle never left the resumed state here and so has no change
    // to announce.
    supervisor->onResumed();
    frame();
    EXPECT_EQ(context->dialogs.size(), 1u);
    closeDialogs();
  }
}

TEST_F(CoreSupervisorTest, TheOwnContextStandsInForAMissingNavigatorContext) {
  navigator->current = nullptr;
  make();
  // Built anew to pass ownContext, which make() leaves null. With the navigator empty, the dialog
  // can come from that context alone.
  supervisor.reset();
  auto own = std::make_shared<test::FakeViewContext>();
  supervisor = std::make_unique<core::CoreSupervisor>(
      *container, core::CoreSupervisor::Dependencies{.liveness = &liveness, .health = health.get(),
                                                     .recovery = &recovery, .crash = crash.get(), .timers = &time,
                                                     .debouncer = &debouncer, .frames = &frames,
                                                     .lifecycle = &lifecycle, .dialogs = dialogs.get(),
                                                     .ownContext = own});
  // This request goes without a recheck: the core would answer as initialised here, which would
  // otherwise drop the alert.
  supervisor->queueAlert(AlertRequest{QStringLiteral("boom"), std::nullopt, false, nullptr, false});
  frame();
  EXPECT_EQ(own->dialogs.size(), 1u);
  // closeDialogs() knows just the fixture's context, so this dialog is answered by hand to let the
  // code awaiting it end.
  own->answer(std::nullopt);
  settle();
}

TEST_F(CoreSupervisorTest, ASecondFailedRecoveryWhileTheDialogIsOpenIsDroppedForGood) {
  make();
  liveness.answer = false;
  failRecovery();
  frame();
  // The second failure arrives while the first dialog is open. It is neither stacked on top nor
  // parked, so closing the dialog, another frame and a resume all bring nothing.
  failRecovery(ScriptedRecovery::failed(QStringLiteral("second")));
  frame();
  ASSERT_EQ(context->dialogs.size(), 1u);
  EXPECT_FALSE(supervisor->pendingAlert());
  closeDialogs();
  frame();
  supervisor->onResumed();
  frame();
  EXPECT_TRUE(context->dialogs.empty());
}

TEST_F(CoreSupervisorTest, APortInUseLineOpensThePortDialogOnceAtATime) {
  make();
  core::CoreLogEntry line;
  line.level = state::LogLevel::error;
  // The payload alone selects the port dialog; the entry has no other mark for it.
  line.payload = QStringLiteral("listen tcp 127.0.0.1:7890: bind: address already in use");
  supervisor->onLogEntry(line);
  frame();
  ASSERT_EQ(context->dialogs.size(), 1u);
  EXPECT_EQ(context->dialogs[0].content.key, ui::DialogKey::portInUse);
  EXPECT_EQ(shownMessage(), line.payload);
  EXPECT_TRUE(liveness.asked.empty());  // no recheck for core log lines
  // The same line again while its dialog is open is dropped and not parked, so a core that repeats
  // it cannot pile up dialogs.
  supervisor->onLogEntry(line);
  frame();
  EXPECT_EQ(context->dialogs.size(), 1u);
  EXPECT_FALSE(supervisor->pendingAlert());
  // The other kind is not blocked by an open port dialog.
  supervisor->queueAlert(AlertRequest{QStringLiteral("other"), std::nullopt, false, nullptr, false});
  frame();
  ASSERT_EQ(context->dialogs.size(), 2u);
  closeDialogs();
  // What blocks a repeat is the open dialog, not the text: once it is closed, the same line opens
  // a new one.
  supervisor->onLogEntry(line);
  frame();
  EXPECT_EQ(context->dialogs.size(), 1u);
}

TEST_F(CoreSupervisorTest, TheShownDialogIsReportedOnceWithSealedTextsAndAShortFingerprint) {
  // The switch is global to the process. It is turned off again before the first ASSERT below, so
  // a failing test cannot leave it on for the ones that follow.
  shell::setSensitiveEncryptEnabled(true);
  make();
  liveness.answer = false;
  failRecovery(ScriptedRecovery::failed(QStringLiteral("dial 203.0.113.9:443 failed")));
  frame();
  shell::setSensitiveEncryptEnabled(false);
  ASSERT_EQ(context->dialogs.size(), 1u);
  const auto events = std::static_pointer_cast<shell::RecordingCrashEventReporter>(reporter)->events();
  ASSERT_EQ(events.size(), 1u);
  const shell::CrashReportEvent& e = events[0];
  EXPECT_EQ(e.level, QStringLiteral("error"));
  EXPECT_EQ(e.logger, QStringLiteral("core.error_dialog"));
  EXPECT_TRUE(e.message.startsWith(QStringLiteral("<<SENSITIVE:")));
  // The fingerprint is taken from the plain message, not from its sealed form, and cut to 16 hex
  // digits, the first 8 bytes of the SHA-256. Equal messages therefore share a fingerprint without
  // revealing their text.
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(QStringLiteral("core stopped").toUtf8(), QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(e.fingerprint, (QStringList{QStringLiteral("core_error_dialog"), digest.left(16)}));
  const auto& c = e.contexts["core_error_dialog"];
  EXPECT_EQ(c["core_status"], "connected");
  EXPECT_EQ(c["vpn_phase"], "running");
  EXPECT_EQ(c["lifecycle_state"], "resumed");
  // The address stands in the details, so finding it in either text would mean that a field was
  // sent unsealed.
  for (const char* key : {"message", "details"}) {
    const std::string text = c[key].get<std::string>();
    EXPECT_EQ(text.rfind("<<SENSITIVE:", 0), 0u) << key;
    EXPECT_EQ(text.find("203.0.113.9"), std::string::npos) << key;
  }
}

TEST_F(CoreSupervisorTest, AReportThatCannotBeSentStillShowsTheDialog) {
  // Swapped before make(), because the dialogs take the reporter when they are built. The dialog
  // must not depend on the report: its exception is logged and the user still sees the error.
  reporter = std::make_shared<FailingReporter>();
  make();
  liveness.answer = false;
  failRecovery();
  frame();
  EXPECT_EQ(context->dialogs.size(), 1u);
  EXPECT_TRUE(logged(QStringLiteral("capture core error dialog event failed: ")));
}

TEST_F(CoreSupervisorTest, AnUnreadableVersionLineIsEmpty) {
  make();
  // A dialogs object of its own, without a reporter, whose version callback throws. The dialog
  // opens all the same, with an empty version line.
  core::CoreErrorDialogs unreadable({.container = container.get(), .lifecycle = &lifecycle, .clock = &time,
                                     .versionLine = []() -> QString { throw std::runtime_error("no platform info"); }});
  auto p = test::startProbe(unreadable.showCoreErrorDialog(context, QStringLiteral("d"), QStringLiteral("m")));
  settle();
  ASSERT_EQ(context->dialogs.size(), 1u);
  EXPECT_EQ(context->dialogs[0].content.properties.value("versionLine").toString(), QString());
  closeDialogs();
  // The call stays suspended as long as the dialog is open, so it can be done only after the
  // close.
  EXPECT_TRUE(p.done());
}

TEST_F(CoreSupervisorTest, AnAlertOfAGoneSupervisorShowsNothing) {
  make();
  supervisor->queueAlert(AlertRequest{QStringLiteral("boom"), std::nullopt, false, nullptr, false});
  // The frame scheduler still holds the callback that was queued. When the frame ends, it has to
  // notice that its supervisor is gone and do nothing.
  supervisor.reset();
  frame();
  EXPECT_TRUE(context->dialogs.empty());
}

// ---- the frame hook ----------------------------------------------------------------------

// A window whose frames the test ends by hand.
struct ScriptedSource : shell::FrameSource {
  bool showing = true;
  int frameRequests = 0;
  bool isShowing() const override { return showing; }
  void requestFrame() override { ++frameRequests; }
  void endFrame() { emit frameEnded(); }
};

struct CountingDispatcher : shell::FrameDispatcher {
  int oneFrames = 0;
  void detachFrameHandlers() override {}
  void attachFrameHandlers() override {}
  void scheduleFrame() override {}
  // The one call of interest, since a paused window must be given a frame before an alert can
  // follow it.
  void renderOneFrame() override { ++oneFrames; }
};

class CoreAlertFrameTest : public CoreSupervisorTest {
 protected:
  // frameHook is set before make(), which copies the pointer into the supervisor's dependencies;
  // set afterwards it would have no effect. The scheduler stays owned by the fixture, and so does
  // the source moved into it.
  void useWindow(std::unique_ptr<shell::FrameSource> source, shell::RenderController* render = nullptr) {
    rendered = std::make_unique<shell::RenderedFrameScheduler>(std::move(source), render, time);
    frameHook = rendered.get();
    make();
  }
  void queue() { supervisor->queueAlert(AlertRequest{QStringLiteral("boom"), std::nullopt, false, nullptr, false}); }
  std::unique_ptr<shell::RenderedFrameScheduler> rendered;
};

TEST_F(CoreAlertFrameTest, ARenderingWindowShowsTheAlertAfterItsNextFrame) {
  auto source = std::make_unique<ScriptedSource>();
  // The raw pointer is kept because the source is moved away next; it stays valid as long as
  // rendered lives.
  ScriptedSource* window = source.get();
  useWindow(std::move(source));
  queue();
  settle();
  // One alert asks for one frame, and the dialog waits for that frame's end and not merely for the
  // request.
  EXPECT_EQ(window->frameRequests, 1);
  EXPECT_TRUE(context->dialogs.empty());
  window->endFrame();
  settle();
  EXPECT_EQ(context->dialogs.size(), 1u);
}

TEST_F(CoreAlertFrameTest, APausedVisibleWindowRendersOneFrameThenShows) {
  auto dispatcherOwned = std::make_unique<CountingDispatcher>();
  CountingDispatcher* frameDispatcher = dispatcherOwned.get();
  shell::TimerRegistry registry{time};
  shell::RenderController render(std::move(dispatcherOwned), registry);
  render.pause();
  auto source = std::make_unique<ScriptedSource>();
  ScriptedSource* window = source.get();
  useWindow(std::move(source), &render);
  queue();
  // The frame is rendered within the call that queues the alert, before any settle, as a paused
  // window would produce none of its own.
  EXPECT_EQ(frameDispatcher->oneFrames, 1);
  window->endFrame();
  settle();
  EXPECT_EQ(context->dialogs.size(), 1u);
  EXPECT_TRUE(render.paused());
  // render and registry are locals and are destroyed before the fixture's members. The supervisor
  // and then the scheduler pointing at render have to go first.
  supervisor.reset();
  rendered.reset();
}

TEST_F(CoreAlertFrameTest, AHiddenWindowShowsOnTheNextTurn) {
  auto source = std::make_unique<ScriptedSource>();
  // A hidden window may never finish a frame, so none is requested. The alert is still not shown
  // inside the call itself, but on the next turn of the loop.
  source->showing = false;
  ScriptedSource* window = source.get();
  useWindow(std::move(source));
  queue();
  EXPECT_TRUE(context->dialogs.empty());
  settle();
  EXPECT_EQ(context->dialogs.size(), 1u);
  EXPECT_EQ(window->frameRequests, 0);
}

TEST_F(CoreAlertFrameTest, NoFrameWithinTheBoundShowsAnyway) {
  useWindow(std::make_unique<ScriptedSource>());
  queue();
  // The source never ends a frame, so the wait limit alone decides: one millisecond short of it
  // nothing is shown, and the last millisecond brings the dialog.
  time.advance(shell::FrameSchedulerSettings{}.frameWaitLimit - 1ms);
  settle();
  EXPECT_TRUE(context->dialogs.empty());
  time.advance(1ms);
  settle();
  EXPECT_EQ(context->dialogs.size(), 1u);
}

// A real window on the test display, its rendering paused: the wait limit's
// fake time never moves, so the dialog came through the one rendered frame.
TEST_F(CoreAlertFrameTest, APausedVisibleQuickWindowShowsAfterItsOneFrame) {
  QQuickWindow window;
  window.resize(160, 90);
  window.show();
  // Qt may emit afterFrameEnd on the render thread, and the direct connection runs the lambda
  // there, hence an atomic counter.
  std::atomic<int> ended{0};
  QObject::connect(&window, &QQuickWindow::afterFrameEnd, &window, [&ended] { ++ended; }, Qt::DirectConnection);
  // Uses the real clock, as a real window knows nothing of fake time. Events are processed in
  // slices of 20 ms for up to ten seconds, and the condition is read once more for the result.
  const auto waitFor = [](auto done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  };
  // The window must be on screen and have drawn at least once before rendering is paused,
  // otherwise the test would be about a window that was never visible.
  ASSERT_TRUE(waitFor([&] { return window.isExposed() && ended > 0; }));
  shell::TimerRegistry registry{time};
  shell::RenderController render(shell::makeQuickWindowFrameDispatcher(&window), registry);
  render.pause();
  useWindow(shell::quickWindowFrameSource(&window), &render);
  const int before = ended;
  queue();
  ASSERT_TRUE(waitFor([&] { return !context->dialogs.empty(); }));
  // At least one more frame has ended since the alert was queued, though rendering is still
  // paused.
  EXPECT_GT(ended, before);
  EXPECT_TRUE(render.paused());
  // Same order as for the scripted window: both go before the locals render, registry and window
  // that they depend on.
  supervisor.reset();
  rendered.reset();
}

TEST(AppLifecycleTest, QtApplicationStatesMapToLifecycleStates) {
  struct Row {
    Qt::ApplicationState qt;
    AppLifecycleState state;
  };
  for (const Row row : {Row{Qt::ApplicationActive, AppLifecycleState::resumed},
                        Row{Qt::ApplicationInactive, AppLifecycleState::inactive},
                        Row{Qt::ApplicationHidden, AppLifecycleState::hidden},
                        Row{Qt::ApplicationSuspended, AppLifecycleState::paused}})
    EXPECT_EQ(core::lifecycleStateOf(row.qt), row.state) << enums::enumText(row.state);
}

// ---- settings and disposal ------------------------------------------------------------

TEST_F(CoreSupervisorTest, LiveSettingsArePushedAtOnceThenOnceAfterTheBurst) {
  make();
  applier.loading = [this] { return app().loading; };
  // Goes through the store, as a settings page would, so the supervisor's listener sees the change
  // and no method of it is called directly.
  auto edit = [this](int port) {
    auto store = container->readNotifier(state::configStoreProvider);
    store->setClashConfigPatch(container->read(state::configStoreProvider).clashConfigPatch.copyWith(
        [port](config::ClashConfig& c) { c.mixedPort = port; }));
  };
  edit(7001);
  settle();
  EXPECT_EQ(applier.updateParamsPushes, 1);
  // The first edit was pushed at once; these two fall into the window after it. They are folded
  // into one push at 600 ms: still one in total at 599 ms, two a millisecond later.
  edit(7002);
  edit(7003);
  time.advance(599ms);
  settle();
  EXPECT_EQ(applier.updateParamsPushes, 1);
  time.advance(1ms);
  settle();
  EXPECT_EQ(applier.updateParamsPushes, 2);
  // The loading flag was up during both pushes, the immediate and the delayed one, and is down
  // again afterwards.
  EXPECT_EQ(applier.loadingSeen, (std::vector<bool>{true, true}));
  EXPECT_FALSE(app().loading);
}

TEST_F(CoreSupervisorTest, ADnsChangeForgetsTheDelaysAndAppliesSilently) {
  make();
  // A delay has to be present first, or the empty map at the end would prove nothing.
  runtime().setDelay(proxies::Delay{.name = "HK-1", .url = "https://t/204", .value = state::TruncatingInt(42)});
  ASSERT_FALSE(app().delayMap.empty());
  auto store = container->readNotifier(state::configStoreProvider);
  store->setClashConfigPatch(container->read(state::configStoreProvider).clashConfigPatch.copyWith(
      [](config::ClashConfig& c) { c.dns = c.dns.with(&config::Dns::ipv6, !c.dns.ipv6); }));
  settle();
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].silence);
  EXPECT_TRUE(app().delayMap.empty());
}

TEST_F(CoreSupervisorTest, TheLogThresholdFollowsTheSetting) {
  make();
  EXPECT_EQ(supervisor->logStream().threshold(), state::LogLevel::error);
  auto store = container->readNotifier(state::configStoreProvider);
  store->setAppSetting(container->read(state::configStoreProvider).appSetting.copyWith(
      [](state::AppSettingProps& a) { a.coreLogLevel = state::LogLevel::debug; }));
  // No settle in between: the listener sets the threshold within the store's own call, so the next
  // core line is already filtered by the new level.
  EXPECT_EQ(supervisor->logStream().threshold(), state::LogLevel::debug);
}

TEST_F(CoreSupervisorTest, DisposalStopsEverything) {
  make();
  // A pending debounced entry for each of the three keys.
  for (const shell::FunctionTag tag :
       {shell::FunctionTag::updateRuntimeConfig, shell::FunctionTag::updateDelay, shell::FunctionTag::updateGroups})
    debouncer.run(tag, [] {}, false);
  core::CoreLogEntry noise;
  noise.level = state::LogLevel::error;
  noise.payload = QStringLiteral("poll");
  noise.foldKey = QStringLiteral("poll");
  // The two lines share a fold key, so the second is held back and counted. Disposal has to write
  // out that count, or the repeats would vanish from the log.
  supervisor->onLogEntry(noise);
  supervisor->onLogEntry(noise);
  supervisor->dispose();
  EXPECT_TRUE(supervisor->isDisposed());
  EXPECT_TRUE(logged(QStringLiteral("poll ... count=2")));
  for (const shell::FunctionTag tag :
       {shell::FunctionTag::updateRuntimeConfig, shell::FunctionTag::updateDelay, shell::FunctionTag::updateGroups})
    EXPECT_FALSE(debouncer.isPending(tag)) << enums::enumText(tag);
  // From here each source the supervisor listened to is set off once more: the health timer, a
  // crash event, the lifecycle and the shutdown epoch. None of them may reach it after disposal.
  tick();
  EXPECT_TRUE(liveness.asked.empty());
  dispatcher.add(core::CoreEvent{state::CoreEventType::crash, records::Json("exit")});
  settle();
  EXPECT_TRUE(recovery.losses.empty());
  lifecycle.set(AppLifecycleState::resumed);
  container->readNotifier(core::coreShutdownEpochProvider)->increment();
  EXPECT_EQ(supervisor->probeEpoch(), 0);
  // Covers the health timer and the debounced entries alike; a timer left behind could fire into a
  // supervisor that is already gone.
  EXPECT_EQ(time.pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace qirvo
