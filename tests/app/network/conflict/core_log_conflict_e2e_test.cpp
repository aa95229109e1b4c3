// A core error line all the way to a conflict notice: the stand-in core pushes
// a log event on its control socket; the app's transport, event dispatcher and
// log stream hand it to the conflict reporter; the notice travels with the
// alert and lands in the store, until the user ignores it (also across a
// restart of the app).
#include <gtest/gtest.h>

#include <QLocalSocket>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/events/core_log_stream.h"
#include "app/core/process/stdio_process_core.h"
#include "app/network/conflict/conflict_evidence_store.h"
#include "app/network/conflict/core_log_conflict_reporter.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/persist/persist_storage.h"
#include "tests/app/core/core_test_support.h"
#include "tests/app/network/conflict/conflict_test_support.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::network {
namespace {

using namespace std::chrono_literals;

// The alert must carry this text unchanged and the notice's fingerprint is pinned as a literal, so
// an edit here has to be checked against both expectations.
const std::string kDnsPayload =
    "start dns server error: listen udp [::]:1053: bind: address already in use";

// Stands in for the alert display and keeps a copy of what it is given. It belongs to the fixture,
// so stopApp() does not empty it and the counts run on over a restart: 1, 2, then 3.
class Alerts : public core::CoreAlertQueue {
 public:
  std::vector<core::AlertRequest> queued;
  void queueAlert(const core::AlertRequest& r) override { queued.push_back(r); }
};

// What the core supervisor does with log events: the log stream's steps.
class StreamListener : public qirvo::test::RecordingCoreListener {
 public:
  // Not owned. startApp() has to set it before the core starts, because onLogEntry() uses it
  // without a null check.
  core::CoreLogStream* stream = nullptr;
  void onLogEntry(const core::CoreLogEntry& e) override {
    RecordingCoreListener::onLogEntry(e);
    stream->handle(e);
  }
};

// One test may call startApp() and stopApp() several times. The objects those two build are
// replaced on each run, while the messenger, the secure host, the runtime state and the recorded
// alerts live as long as the fixture, which is how an ignored notice can be found again by the
// second run.
class CoreLogConflictE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log buffer is shared by the whole process, and the test waits for exact counts of a log
    // line, so lines left by an earlier test would break those counts.
    shell::viewerLogBuffer().clear();
    shell::CrashManagerOptions options;
    options.crashLogDirectory = QString::fromStdString((dir / "logs").string());
    options.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(options);
    appPath = std::make_unique<shell::AppPath>(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                                              QString::fromStdString(dir.str()));
    controlPath = QString::fromStdString((dir / "control.sock").string());
    // Must be set before startApp() launches the core, as a child process takes its environment at
    // launch. control() connects to the same path.
    qputenv("QIRVO_STANDIN_CONTROL", controlPath.toLocal8Bit());
    qunsetenv("QIRVO_STANDIN_SCENARIO");
    qunsetenv("QIRVO_STANDIN_JOURNAL");
  }
  void TearDown() override {
    // Also runs after an ASSERT has ended the test early, or after the test has stopped the app
    // itself; stopApp() copes with parts that are already gone.
    stopApp();
    qunsetenv("QIRVO_STANDIN_CONTROL");
  }

  // Starts the app's side: a container over the shared secure store, the log
  // stream with the container's reporter, and the core with the dispatcher.
  void startApp() {
    auto storage = state::PersistStorage::create(std::make_shared<state::SecureStorage>(messenger));
    // Waits until the storage has made its first calls to the secure host and none is held back.
    // Without the check on calls, the wait on a first start could end before the storage had asked
    // for anything.
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return !host.calls.empty() && host.heldCount() == 0; }));
    // With neither a command runner nor an interface lister, the evidence for a notice here has to
    // come from core log lines.
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        test::platformOverride({.runner = nullptr, .interfaces = nullptr, .timers = timers}),
        ignoredFingerprintStoreProvider.overrideWithValue(
            std::make_shared<IgnoredFingerprintStore>(std::make_shared<PersistFingerprintStorage>(storage)))});
    reporter = container->read(conflictEvidenceDetectorsProvider);
    // The stream gets a bare pointer to the reporter, so the fixture's shared pointer has to
    // outlive it.
    stream = std::make_unique<core::CoreLogStream>(*crash, *timers, reporter.get(), &alerts);
    dispatcher = std::make_unique<core::CoreEventDispatcher>(*crash, debouncer, timers->clock());
    // There are two containers: the recording listener works on the core's runtime state, the
    // reporter on the container with the conflict providers.
    listener.container = runtimeState.get();
    listener.stream = stream.get();
    // Registered before the core starts, so that no early event is missed.
    dispatcher->addListener(&listener);

    core::StdioCoreDeps deps;
    deps.crashManager = crash.get();
    deps.dispatcher = dispatcher.get();
    deps.appPath = appPath.get();
    deps.readAppState = [this] { return runtimeState->read(state::runtimeAppStateProvider); };
    deps.timers = timers.get();
    core = std::make_unique<core::StdioProcessCore>(std::move(deps));
    listener.core = core.get();
    auto started = qirvo::test::startProbe(core->start());
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return started.done(); }, 10s));
    started.value();
    ASSERT_TRUE(core->isReady());
  }
  // Takes things down in the reverse order of their pointers: the core uses the dispatcher, the
  // dispatcher calls the listener and through it the stream, and the stream uses the reporter.
  // Resetting one of them earlier would leave a live object pointing at a dead one. The null
  // checks make a second call harmless.
  void stopApp() {
    if (core) {
      auto p = qirvo::test::startProbe(core->shutdownWithBudget());
      qirvo::test::spinUntil([&] { return p.done(); });
      core.reset();
    }
    if (dispatcher) dispatcher->dispose();
    dispatcher.reset();
    if (stream) stream->dispose();
    stream.reset();
    reporter.reset();
    container.reset();
  }
  // Opens a new connection for one newline-ended command and returns the one-line reply. A failed
  // connection comes back as text, so the caller's comparison with "ok" fails with a readable
  // reason.
  QString control(const std::string& command) {
    QLocalSocket socket;
    socket.connectToServer(controlPath);
    if (!socket.waitForConnected(2000)) return QStringLiteral("no control socket");
    socket.write(QByteArray::fromStdString(command) + "\n");
    socket.flush();
    // A reply may arrive in pieces. The loop ends once a full line is there or when 2 seconds pass
    // without new data, so the limit applies to each wait and not to the whole reply.
    while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
    }
    return QString::fromUtf8(socket.readLine()).trimmed();
  }
  void coreLogsError(const std::string& payload) {
    EXPECT_EQ(control(core::Json{{"cmd", "log"}, {"level", "error"}, {"payload", payload}}.dump()), "ok");
  }
  // Reads from the container of the current run, so it may be called only between startApp() and
  // stopApp().
  std::optional<NetworkConflictNotice> stored() { return container->read(networkConflictNoticeStoreProvider); }

  qirvo::test::TempDir dir{"conflict-e2e"};
  // Real time, unlike the fake time of fakePlatform(), because a real process is started and
  // awaited. Declared before the debouncer, whose initializer dereferences it.
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::unique_ptr<shell::CrashManager> crash;
  shell::Debouncer debouncer{*timers};
  std::unique_ptr<shell::AppPath> appPath;
  QString controlPath;
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::unique_ptr<state::ProviderContainer> runtimeState = qirvo::test::makeCoreStateContainer();
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<CoreLogConflictReporter> reporter;
  Alerts alerts;
  std::unique_ptr<core::CoreLogStream> stream;
  std::unique_ptr<core::CoreEventDispatcher> dispatcher;
  StreamListener listener;
  std::unique_ptr<core::StdioProcessCore> core;
};

TEST_F(CoreLogConflictE2eTest, ADnsPortLineBecomesANoticeUntilItIsIgnored) {
  startApp();
  coreLogsError(kDnsPayload);
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return stored().has_value(); }));
  ASSERT_EQ(alerts.queued.size(), 1u);
  const core::AlertRequest& alert = alerts.queued[0];
  EXPECT_EQ(alert.message.toStdString(), kDnsPayload);
  ASSERT_TRUE(alert.conflictNotice);
  // Ignored fingerprints are kept across runs, so a change in how they are derived would bring
  // back notices the user has already dismissed. The literal makes such a change visible.
  EXPECT_EQ(alert.conflictNotice->fingerprint, "fd2cd0bdb93e8d0199bad9ed69ca6c91");
  EXPECT_TRUE(alert.conflictNotice->detailsText().startsWith("The local DNS listener port is unavailable"));
  EXPECT_EQ(stored()->signalList[0].entity, "DNS");
  EXPECT_EQ(*stored(), *alert.conflictNotice);

  // The user ignores it from the banner.
  auto ignored = qirvo::test::startProbe(container->read(networkConflictNoticeControllerProvider)->ignore(*stored()));
  // The app is restarted further down, so the ignore has to be finished before the test goes on.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return ignored.done(); }));
  EXPECT_EQ(stored(), std::nullopt);

  coreLogsError(kDnsPayload);
  // An empty store looks the same before and after the line is handled, so the test waits for the
  // suppression log line as proof that it was processed.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return test::loggedCount("notice suppressed reason=ignored") == 1; }));
  // Ignoring affects the stored notice but not the alert: the error itself is still queued.
  EXPECT_EQ(alerts.queued.size(), 2u);
  EXPECT_EQ(stored(), std::nullopt);

  // The next run of the app, over the same secure store.
  stopApp();
  startApp();
  // Worded differently from kDnsPayload but with the same subject, port 1053 and cause. It is
  // suppressed all the same, so the match does not depend on the exact text.
  coreLogsError("dns :1053 listen failed: address already in use");
  // The log buffer is not cleared on restart, so the first run's line is still counted and the new
  // one makes 2.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return test::loggedCount("notice suppressed reason=ignored") == 2; }));
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_EQ(alerts.queued.size(), 3u);
  EXPECT_TRUE(alerts.queued[2].conflictNotice);
}

}  // namespace
}  // namespace qirvo::network
