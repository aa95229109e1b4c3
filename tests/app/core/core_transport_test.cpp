// Drives the stand-in core (QirvoVPNCore beside the test programs) as a real
// child process, with every limit shrunk so that no case waits long.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcessEnvironment>
#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/core_reply_reader.h"
#include "app/core/process/stdio_process_core.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"
#include "tests/app/core/core_test_support.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

using namespace qirvo;
using namespace std::chrono_literals;
using core::ActionMethod;
using core::Json;

namespace {

class CoreTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((dir / "logs").string());
    o.installHooks = false;
    o.reporter = reporter;
    crash = std::make_unique<shell::CrashManager>(o);
    dispatcher = std::make_unique<core::CoreEventDispatcher>(*crash, debouncer, timers.clock());
    listener.container = appState.get();
    dispatcher->addListener(&listener);
    appPath = std::make_unique<shell::AppPath>(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                                              QString::fromStdString(dir.str()));
    controlPath = QString::fromStdString((dir / "control.sock").string());
    qputenv("QIRVO_STANDIN_CONTROL", controlPath.toLocal8Bit());
    qputenv("QIRVO_STANDIN_JOURNAL", QByteArray::fromStdString((dir / "journal.jsonl").string()));
    qunsetenv("QIRVO_STANDIN_SCENARIO");
  }
  void TearDown() override {
    if (core) {
      auto p = test::startProbe(core->shutdownWithBudget());
      test::spinUntil([&] { return p.done(); });
    }
    qunsetenv("QIRVO_STANDIN_SCENARIO");
    qunsetenv("QIRVO_STANDIN_CONTROL");
    qunsetenv("QIRVO_STANDIN_JOURNAL");
  }

  void makeCore(const std::string& scenario = {}, const std::function<void(core::StdioCoreLimits&)>& tweak = {}) {
    if (!scenario.empty()) qputenv("QIRVO_STANDIN_SCENARIO", QByteArray::fromStdString(scenario));
    core::StdioCoreDeps deps;
    deps.crashManager = crash.get();
    deps.dispatcher = dispatcher.get();
    deps.appPath = appPath.get();
    deps.readAppState = [this] { return appState->read(state::runtimeAppStateProvider); };
    deps.timers = &timers;
    deps.crashReporter = reporter;
    deps.limits.requestTimeout = 400ms;
    deps.limits.livenessProbeTimeout = 200ms;
    deps.limits.startupProbeTimeouts = {150ms, 150ms, 150ms};
    deps.limits.sendTimeout = 600ms;
    deps.limits.flushTimeout = 200ms;
    deps.limits.stderrDrainTimeout = 100ms;
    deps.limits.terminateTimeout = 300ms;
    deps.limits.exitBudget = 100ms;
    deps.limits.stderrRingLines = 5;
    deps.limits.stderrRingChars = 100;
    deps.limits.stderrLineMaxChars = 60;
    if (tweak) tweak(deps.limits);
    core = std::make_unique<core::StdioProcessCore>(std::move(deps));
    listener.core = core.get();
  }
  std::shared_ptr<state::RuntimeAppState> runtime() { return appState->readNotifier(state::runtimeAppStateProvider); }

  template <typename T>
  T await(QCoro::Task<T> task, std::chrono::milliseconds guard = 3s) {
    auto p = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }, guard)) << "task did not finish";
    return p.value();
  }
  void await(QCoro::Task<> task, std::chrono::milliseconds guard = 3s) {
    auto p = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }, guard)) << "task did not finish";
    p.value();
  }
  void startOk(const std::string& scenario = {}, const std::function<void(core::StdioCoreLimits&)>& tweak = {}) {
    makeCore(scenario, tweak);
    await(core->start());
    ASSERT_TRUE(core->isReady());
    runtime()->setCoreStatus(state::CoreStatus::connected);
    runtime()->setIsInit(true);
  }
  QString control(const std::string& command) {
    QLocalSocket socket;
    socket.connectToServer(controlPath);
    if (!socket.waitForConnected(2000)) return QStringLiteral("no control socket");
    socket.write(QByteArray::fromStdString(command) + "\n");
    socket.flush();
    if (command.find("\"exit\"") != std::string::npos) return {};
    while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
    }
    return QString::fromUtf8(socket.readLine()).trimmed();
  }
  bool logged(const QString& part) const {
    for (const auto& l : shell::viewerLogBuffer().lines())
      if (l.contains(part)) return true;
    return false;
  }
  // The methods of the request lines the stand-in read, in order.
  std::vector<std::string> journalInMethods() const {
    std::vector<std::string> methods;
    std::istringstream in(test::readFile(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      const Json e = Json::parse(line, nullptr, false);
      if (e.is_object() && e.value("dir", "") == "in") methods.push_back(e.value("method", ""));
    }
    return methods;
  }
  bool spinFor(std::chrono::milliseconds d) {
    return test::spinUntil([] { return false; }, d);
  }

  test::TempDir dir{"core"};
  async::SystemTimerFactory timers;
  std::shared_ptr<shell::RecordingCrashEventReporter> reporter = std::make_shared<shell::RecordingCrashEventReporter>();
  std::unique_ptr<shell::CrashManager> crash;
  std::unique_ptr<state::ProviderContainer> appState = test::makeCoreStateContainer();
  shell::Debouncer debouncer{timers};
  std::unique_ptr<core::CoreEventDispatcher> dispatcher;
  test::RecordingCoreListener listener;
  std::unique_ptr<shell::AppPath> appPath;
  QString controlPath;
  std::unique_ptr<core::StdioProcessCore> core;
};

TEST_F(CoreTransportTest, StartsProbesAndMatchesRepliesById) {
  startOk(R"({"start":"normal","delays":{"slow":{"value":120,"afterMs":250},"fast":{"value":20,"afterMs":0}}})");
  EXPECT_TRUE(logged(QStringLiteral("Core IPC ready mode=stdio-direct session=1")));
  EXPECT_FALSE(await(core->getIsInit()));

  auto slow = test::startProbe(core->asyncTestDelay(QStringLiteral("http://t"), QStringLiteral("slow")));
  auto fast = test::startProbe(core->asyncTestDelay(QStringLiteral("http://t"), QStringLiteral("fast")));
  ASSERT_TRUE(test::spinUntil([&] { return fast.done(); }));
  EXPECT_FALSE(slow.done());  // the later request's reply came first
  ASSERT_TRUE(test::spinUntil([&] { return slow.done(); }));
  EXPECT_EQ(Json::parse(slow.value().toStdString())["value"], 120);
  EXPECT_EQ(Json::parse(fast.value().toStdString())["value"], 20);
  EXPECT_EQ(core->pendingCount(), 0u);
}

TEST_F(CoreTransportTest, ALargeReplyIsDecodedWhileOthersGoOn) {
  // Far more than is decoded on the UI thread: the list goes to the worker.
  Json connections = Json::array();
  for (int i = 0; i < 150; ++i) {
    connections.push_back({{"id", "c" + std::to_string(i)},
                           {"upload", i},
                           {"download", 2 * i},
                           {"start", "2024-05-01T16:30:00Z"},
                           {"metadata", {{"host", "host-" + std::to_string(i) + ".example"}, {"destinationPort", "443"}}},
                           {"chains", {"DIRECT"}},
                           {"rule", "MATCH"}});
  }
  const std::string scenario = Json{{"connections", connections}}.dump();
  ASSERT_GT(scenario.size(), std::size_t(core::CoreReplyReader::kInlineDataBytes));
  startOk(scenario);
  auto list = test::startProbe(core->getConnections());
  auto probe = test::startProbe(core->getIsInitWithin(1s));
  auto providers = test::startProbe(core->getExternalProviders());
  ASSERT_TRUE(test::spinUntil([&] { return list.done() && probe.done() && providers.done(); }));
  const auto snapshot = list.value();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->connections.size(), 150u);
  EXPECT_EQ(snapshot->connections[149].id, "c149");
  EXPECT_EQ(snapshot->connections[149].metadata.host, "host-149.example");
  EXPECT_EQ(snapshot->uploadTotal, 149 * 150 / 2);
  EXPECT_EQ(probe.value(), std::optional<bool>(false));
  EXPECT_TRUE(providers.value().empty());
  EXPECT_EQ(core->pendingCount(), 0u);
  EXPECT_FALSE(logged(QStringLiteral("json.decode")));
}

TEST_F(CoreTransportTest, SlowCoreIsReadyOnALaterProbe) {
  startOk(R"({"start":"delay:220"})");
  EXPECT_TRUE(logged(QStringLiteral("Core IPC probe returned no response mode=stdio-direct session=1 attempt=1/3")));
  EXPECT_TRUE(logged(QStringLiteral("Core IPC ready")));
}

TEST_F(CoreTransportTest, FailedStartsReportWhyAndRecordACrash) {
  struct Case {
    const char* scenario;
    const char* message;
    std::optional<int> exitCode;
    const char* context;
  };
  const Case cases[] = {
      {R"({"start":"mute"})", "核心进程已启动，但核心 IPC 无响应", std::nullopt, "mode=stdio-direct"},
      {R"({"start":"exit:3"})", "核心进程启动后即退出（exitCode=3）", 3, "mode=stdio-direct, exitCode=3"},
      {R"({"start":"exit:0"})", "核心进程启动后即退出（exitCode=0）", 0, "mode=stdio-direct, exitCode=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // On a loaded machine a core that exits at once may still be starting when
    // the first short attempts are over: the last one waits long enough.
    makeCore(c.scenario, [](core::StdioCoreLimits& l) { l.startupProbeTimeouts = {150ms, 150ms, 1500ms}; });
    auto waiting = test::startProbe(core->getIsInit());  // waits for readiness without a limit
    auto p = test::startProbe(core->start());
    ASSERT_TRUE(test::spinUntil([&] { return p.done(); }));
    ASSERT_TRUE(p.failed<core::CoreStartException>());
    try {
      std::rethrow_exception(p.error());
    } catch (const core::CoreStartException& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
      EXPECT_EQ(e.exitCode(), c.exitCode);
    }
    ASSERT_TRUE(test::spinUntil([&] { return waiting.done(); }));
    EXPECT_FALSE(waiting.value());  // a failed start answers the no-reply value at once
    auto record = crash->readPendingCrash();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->source, QStringLiteral("StdioProcessCoreBase.start"));
    EXPECT_EQ(record->context, QString::fromUtf8(c.context));
    core.reset();
  }
  // The exits wrote their stderr lines: one stderr-exit event each, kept lines
  // counted, and no attachment while values are not sealed.
  const auto events = reporter->events();
  int stderrEvents = 0;
  for (const auto& e : events) {
    if (e.logger != QStringLiteral("core.stderr_exit")) continue;
    ++stderrEvents;
    EXPECT_EQ(e.contexts["core_stderr_exit"]["line_count"], 3);
    EXPECT_TRUE(e.attachments.empty());
  }
  EXPECT_EQ(stderrEvents, 2);
}

TEST_F(CoreTransportTest, ExitAfterReadinessBecomesOneCrashEvent) {
  startOk(R"({"start":"exit-after-lines:2:5"})");
  const auto reply = await(core->request(ActionMethod::getProxies, 300ms, nullptr));
  EXPECT_FALSE(reply);
  ASSERT_TRUE(test::spinUntil([&] { return !listener.crashes.empty(); }));
  EXPECT_EQ(listener.crashes, std::vector<QString>{QStringLiteral("process exited")});
  EXPECT_TRUE(core->linkLost());
  EXPECT_FALSE(core->isReady());
  auto record = crash->readPendingCrash();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->error, QStringLiteral("Core process exited unexpectedly, exitCode=5"));
  EXPECT_EQ(record->source, QStringLiteral("StdioProcessCoreBase.handleCoreCrashEvent"));
}

TEST_F(CoreTransportTest, CoreKilledFromOutside) {
  startOk();
  runtime()->setUserDisconnected(true);  // no failure report, still a crash event
  ::kill(static_cast<pid_t>(*core->processId()), SIGKILL);
  ASSERT_TRUE(test::spinUntil([&] { return !listener.crashes.empty(); }));
  EXPECT_EQ(listener.crashes[0], QStringLiteral("process exited"));
  EXPECT_FALSE(crash->readPendingCrash());
  EXPECT_TRUE(crash->runtimeLogSnapshot().join('\n').contains(QStringLiteral("Core process exited | exitCode=-9")));
  // The next request is dropped at once: the process is gone.
  EXPECT_FALSE(await(core->request(ActionMethod::getIsInit, 1s, nullptr), 500ms));
}

TEST_F(CoreTransportTest, TimeoutThenLivenessProbeThenOneLinkLoss) {
  // The general time-out is far longer than the probe's own: a probe that waited
  // for it would not finish within the guards below.
  startOk(R"({"methods":{"getProxies":{"noReply":true}}})", [](core::StdioCoreLimits& l) { l.requestTimeout = 20s; });
  const core::CoreReply timedOut = await(core->request(ActionMethod::getProxies, 100ms, nullptr));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(timedOut.failure(), core::CoreNoReply::timedOut);
  EXPECT_TRUE(logged(QStringLiteral("Core IPC request timed out but liveness probe responded: method=getProxies, isInit=false")));
  EXPECT_TRUE(listener.crashes.empty());

  // A timed-out getIsInit never probes.
  ASSERT_EQ(control(R"({"cmd":"mute"})"), QStringLiteral("ok"));
  EXPECT_FALSE(await(core->request(ActionMethod::getIsInit, 100ms, nullptr)));
  spinFor(50ms);
  EXPECT_TRUE(listener.crashes.empty());

  EXPECT_FALSE(await(core->request(ActionMethod::getProxies, 100ms, nullptr), 1500ms));
  ASSERT_TRUE(test::spinUntil([&] { return !listener.crashes.empty(); }, 100ms));
  EXPECT_TRUE(listener.crashes[0].startsWith(QStringLiteral("核心 IPC 请求未收到响应。\nmethod: getProxies\nerror: ")));
  EXPECT_TRUE(core->linkLost());
  EXPECT_FALSE(await(core->request(ActionMethod::getProxies, 100ms, nullptr)));
  spinFor(300ms);
  EXPECT_EQ(listener.crashes.size(), 1u);
}

TEST_F(CoreTransportTest, NoReplyTellsWhy) {
  makeCore(R"({"methods":{"getProxies":{"noReply":true}}})");
  const core::CoreReply beforeStart = await(core->request(ActionMethod::getIsInit, 1s, nullptr));
  EXPECT_FALSE(beforeStart);
  EXPECT_EQ(beforeStart.failure(), core::CoreNoReply::notStarted);
  await(core->start());
  ASSERT_TRUE(core->isReady());  // disconnected in the app's state: no liveness probe
  EXPECT_EQ(await(core->request(ActionMethod::getProxies, 100ms, nullptr)).failure(), core::CoreNoReply::timedOut);

  // Waiting when the generation ends.
  auto waiting = test::startProbe(core->request(ActionMethod::getProxies, 2s, nullptr));
  spinFor(50ms);
  await(core->start());
  ASSERT_TRUE(test::spinUntil([&] { return waiting.done(); }));
  EXPECT_EQ(waiting.value().failure(), core::CoreNoReply::stopped);

  ::kill(static_cast<pid_t>(*core->processId()), SIGKILL);
  ASSERT_TRUE(test::spinUntil([&] { return !listener.crashes.empty(); }));
  const core::CoreReply afterExit = await(core->request(ActionMethod::getIsInit, 1s, nullptr), 500ms);
  EXPECT_EQ(afterExit.failure(), core::CoreNoReply::linkLost);
  EXPECT_EQ(core::describeNoReply(afterExit.failure()), QStringLiteral("link lost"));
}

TEST_F(CoreTransportTest, RequestsOfADestroyedCoreEndWithoutTouchingIt) {
  startOk(R"({"methods":{"getProxies":{"noReply":true}}})", [](core::StdioCoreLimits& l) {
    l.livenessProbeTimeout = 3s;
    l.flushTimeout = 3s;
    l.sendTimeout = 3s;
  });
  // One waits for its reply, one for its liveness probe after a time-out, one
  // behind a full pipe.
  auto waiting = test::startProbe(core->request(ActionMethod::getProxies, 2s, nullptr));
  auto probing = test::startProbe(core->request(ActionMethod::getProxies, 50ms, nullptr));
  ASSERT_EQ(control(R"({"cmd":"mute"})"), QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] { return core->pendingCount() == 3; }));  // the probe is in
  ASSERT_EQ(control(R"({"cmd":"stop-reading"})"), QStringLiteral("ok"));
  core::SetupParams big;
  big.config = std::string(512 * 1024, 'x');
  auto setup = test::startProbe(core->setupConfig(big));
  ASSERT_TRUE(test::spinUntil([&] { return core->pendingCount() == 4; }));
  spinFor(20ms);
  ASSERT_FALSE(setup.done());
  listener.core = nullptr;
  core.reset();
  ASSERT_TRUE(test::spinUntil([&] { return waiting.done() && probing.done() && setup.done(); }));
  EXPECT_EQ(waiting.value().failure(), core::CoreNoReply::stopped);
  EXPECT_EQ(probing.value().failure(), core::CoreNoReply::timedOut);
  EXPECT_EQ(setup.value(), QString::fromUtf8(core::CoreClient::kSetupConfigNoReply));
  spinFor(500ms);  // the time-outs and late windows of the dead core come and go
  EXPECT_TRUE(listener.crashes.empty());
}

TEST_F(CoreTransportTest, LateReplyWithin300msIsAcceptedThenTheIdIsGone) {
  startOk(R"({"methods":{"getProxies":{"delayMs":150}}})");
  runtime()->setCoreStatus(state::CoreStatus::disconnected);  // no liveness probe
  EXPECT_FALSE(await(core->request(ActionMethod::getProxies, 100ms, nullptr)));
  EXPECT_EQ(core->pendingCount(), 1u);
  // The reply at 150 ms takes the entry, well before the 300 ms clean-up.
  EXPECT_TRUE(test::spinUntil([&] { return core->pendingCount() == 0; }, 200ms));

  // A reply after the window finds no entry and is ignored.
  ASSERT_EQ(control(R"({"cmd":"override","method":"getProxies","value":{"delayMs":600}})"), QStringLiteral("ok"));
  EXPECT_FALSE(await(core->request(ActionMethod::getProxies, 100ms, nullptr)));
  EXPECT_TRUE(test::spinUntil([&] { return core->pendingCount() == 0; }, 450ms));
  spinFor(300ms);
  EXPECT_TRUE(await(core->request(ActionMethod::getIsInit, 1s, nullptr)));
}

TEST_F(CoreTransportTest, FlushTimeoutPoisonsLaterWrites) {
  startOk();
  ASSERT_EQ(control(R"({"cmd":"stop-reading"})"), QStringLiteral("ok"));
  core::SetupParams big;
  big.config = std::string(512 * 1024, 'x');
  const QString result = await(core->setupConfig(big));
  EXPECT_EQ(result, QString::fromUtf8(core::CoreClient::kSetupConfigNoReply));
  EXPECT_TRUE(core->stdinPoisoned());
  EXPECT_TRUE(logged(QStringLiteral("Core IPC send timed out for setupConfig")));
  EXPECT_TRUE(listener.crashes.empty());  // loss detection is left to the periodic probe

  shell::viewerLogBuffer().clear();
  EXPECT_FALSE(await(core->request(ActionMethod::getIsInit, 1s, nullptr), 500ms));
  EXPECT_TRUE(logged(QStringLiteral("Core IPC send timed out for getIsInit")));

  // Once the core reads again the stuck flush completes and writes work again.
  ASSERT_EQ(control(R"({"cmd":"resume-reading"})"), QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] { return !core->stdinPoisoned(); }));
  EXPECT_TRUE(await(core->request(ActionMethod::getIsInit, 2500ms, nullptr), 4s));
}

TEST_F(CoreTransportTest, FullPipeHoldsTheRestOfTheLineAndTheQueueBehindIt) {
  startOk({}, [](core::StdioCoreLimits& l) {
    l.flushTimeout = 2s;
    l.sendTimeout = 3s;
    l.requestTimeout = 3s;  // a loaded machine takes a while over the big line
  });
  ASSERT_EQ(control(R"({"cmd":"stop-reading"})"), QStringLiteral("ok"));
  core::SetupParams big;
  big.config = R"({"pad":")" + std::string(512 * 1024, 'x') + R"("})";  // far more than a pipe holds
  auto setup = test::startProbe(core->setupConfig(big));
  // Registered and written (up to what the pipe takes) in one go.
  ASSERT_TRUE(test::spinUntil([&] { return core->pendingCount() == 1; }));
  auto first = test::startProbe(core->request(ActionMethod::getIsInit, 3s, nullptr));
  auto second = test::startProbe(core->request(ActionMethod::getProxies, 3s, nullptr));
  spinFor(100ms);
  EXPECT_FALSE(setup.done() || first.done() || second.done());
  EXPECT_FALSE(core->stdinPoisoned());

  ASSERT_EQ(control(R"({"cmd":"resume-reading"})"), QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] { return setup.done() && first.done() && second.done(); }, 4s));
  // The core read the whole big line (its reply is not the no-reply value) and
  // then the queued lines, in the order they were sent.
  EXPECT_NE(setup.value(), QString::fromUtf8(core::CoreClient::kSetupConfigNoReply));
  EXPECT_TRUE(first.value());
  EXPECT_TRUE(second.value());
  auto methods = journalInMethods();
  const auto from = std::find(methods.begin(), methods.end(), "setupConfig");
  ASSERT_NE(from, methods.end());
  EXPECT_EQ(std::vector<std::string>(from, methods.end()),
            (std::vector<std::string>{"setupConfig", "getIsInit", "getProxies"}));
  EXPECT_TRUE(listener.crashes.empty());
}

TEST_F(CoreTransportTest, CoreThatClosesItsStdinIsALinkLossNotASignal) {
  // Answers the startup probe by echoing it (an echoed request reads as its own
  // reply), then closes its stdin and lives on.
  const auto script = dir / "closes-stdin.sh";
  test::writeFile(script, "#!/bin/sh\nread -r line\nprintf '%s\\n' \"$line\"\nexec 0<&-\necho closed >&2\nexec sleep 5\n");
  ::chmod(script.c_str(), 0755);
  appPath->setInstalledCorePath(QString::fromStdString(script.string()));
  // With a SIGPIPE handler of someone else's in place the writes must keep the
  // signal to themselves rather than ignore it process-wide.
  static volatile std::sig_atomic_t sigpipes = 0;
  struct sigaction counting {}, previous {};
  counting.sa_handler = [](int) { sigpipes = sigpipes + 1; };
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);
  struct Restore {
    struct sigaction old;
    ~Restore() { ::sigaction(SIGPIPE, &old, nullptr); }
  } restore{previous};
  startOk();
  ASSERT_TRUE(test::spinUntil([&] { return core->stderrLines().contains(QStringLiteral("closed")); }));

  // The write fails at once (no SIGPIPE ends this process) and, the core being
  // connected, turns into one synthetic crash event.
  EXPECT_FALSE(await(core->request(ActionMethod::getProxies, 1s, nullptr), 500ms));
  ASSERT_TRUE(test::spinUntil([&] { return !listener.crashes.empty(); }));
  EXPECT_EQ(listener.crashes[0], QStringLiteral("核心 IPC 请求未收到响应。\nmethod: getProxies\nerror: core stdin is closed"));
  EXPECT_TRUE(core->linkLost());
  // Later writes fail the same way without a second event.
  EXPECT_FALSE(await(core->request(ActionMethod::getProxies, 1s, nullptr), 500ms));
  spinFor(50ms);
  EXPECT_EQ(listener.crashes.size(), 1u);
  EXPECT_EQ(sigpipes, 0);
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, counting.sa_handler);
}

TEST_F(CoreTransportTest, StopEscalatesToSigkillAndTheBudgetKillsTrackedProcesses) {
  startOk(R"({"start":"ignore-sigterm"})");
  const auto pid = static_cast<pid_t>(*core->processId());
  EXPECT_TRUE(await(core->shutdown()));
  EXPECT_EQ(core->trackedProcessCount(), 1u);
  ASSERT_TRUE(test::spinUntil([&] { return core->trackedProcessCount() == 0; }));
  EXPECT_TRUE(logged(QStringLiteral("Core did not exit after SIGTERM, escalating to SIGKILL")));
  ASSERT_TRUE(test::spinUntil([&] { return ::kill(pid, 0) != 0; }));

  // A new generation; the exit budget is shorter than the SIGTERM wait.
  shell::viewerLogBuffer().clear();
  await(core->start());
  const auto pid2 = static_cast<pid_t>(*core->processId());
  EXPECT_EQ(core->session(), 3);
  EXPECT_TRUE(await(core->shutdownWithBudget()));
  EXPECT_TRUE(logged(QStringLiteral("Exit budget exhausted before graceful core exit, force-killing")));
  ASSERT_TRUE(test::spinUntil([&] { return ::kill(pid2, 0) != 0; }, 1s));
  EXPECT_FALSE(logged(QStringLiteral("escalating to SIGKILL")));
  EXPECT_TRUE(listener.crashes.empty());  // a stopped process raises no crash event
}

TEST_F(CoreTransportTest, OrdinaryStopEndsTheCoreAtOnce) {
  startOk();
  const auto pid = static_cast<pid_t>(*core->processId());
  EXPECT_TRUE(await(core->shutdownWithBudget()));
  EXPECT_FALSE(logged(QStringLiteral("Exit budget exhausted")));
  ASSERT_TRUE(test::spinUntil([&] { return ::kill(pid, 0) != 0; }, 1s));
  // Stopping again without a process completes at once.
  await(core->stop());
}

TEST_F(CoreTransportTest, UndecodableOutputIsDroppedAndRecordedOnce) {
  startOk(R"({"start":"garbage"})");
  EXPECT_FALSE(await(core->getIsInit()));  // the reader survived
  ASSERT_EQ(control(R"({"cmd":"raw","stream":"stdout","hex":"7b22ff227d"})"), QStringLiteral("ok"));
  ASSERT_EQ(control(R"({"cmd":"raw","stream":"stdout","text":"{\"method\":\"message\",\"id\":\"\",\"data\":{\"type\":\"nope\"}}"})"),
            QStringLiteral("ok"));
  EXPECT_FALSE(await(core->getIsInit()));
  auto record = crash->readPendingCrash();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->error.startsWith(QStringLiteral("Undecodable core output")));
  EXPECT_EQ(record->source, QStringLiteral("StdioProcessCoreBase.onStdoutLine"));
  int records = 0;
  for (const auto& r : reporter->sentRecords()) records += r.record.source == record->source;
  EXPECT_EQ(records, 1);
  EXPECT_TRUE(logged(QStringLiteral("Failed to parse response: ")));
}

TEST_F(CoreTransportTest, StderrRingEchoesAndPanics) {
  startOk();
  ASSERT_EQ(control(R"({"cmd":"stderr","lines":["[SERVER] action: method=getTraffic, id=x","[SERVER] action: method=setupConfig, id=y","[SERVER] action: method="]})"),
            QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] { return core->stderrLines().size() >= 2; }));
  spinFor(50ms);
  QStringList lines = core->stderrLines();
  EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("getTraffic")));
  EXPECT_TRUE(lines.contains(QStringLiteral("[SERVER] action: method=setupConfig, id=y")));
  EXPECT_TRUE(lines.contains(QStringLiteral("[SERVER] action: method=")));

  // Lines limit 5, characters 100, one line at most 60.
  ASSERT_EQ(control(R"({"cmd":"stderr","line":"abc","repeat":6})"), QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] { return core->stderrLines().count(QStringLiteral("abc")) == 5; }));
  ASSERT_EQ(control(R"({"cmd":"stderr","fill":61})"), QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] { return core->stderrLines().last().startsWith(QStringLiteral("...")); }));
  lines = core->stderrLines();
  EXPECT_EQ(lines.last(), QStringLiteral("... [stderr line truncated] ") + QString(32, QLatin1Char('x')));
  EXPECT_LE(core->stderrChars(), 100);

  ASSERT_EQ(control(R"({"cmd":"panic","method":"setupConfig","id":"setupConfig#1abc","panic":"nil map","stack":"goroutine 1"})"),
            QStringLiteral("ok"));
  ASSERT_TRUE(test::spinUntil([&] {
    for (const auto& e : reporter->events())
      if (e.logger == QStringLiteral("core.panic")) return true;
    return false;
  }));
  for (const auto& e : reporter->events()) {
    if (e.logger != QStringLiteral("core.panic")) continue;
    EXPECT_EQ(e.message, QStringLiteral("Core action panic: setupConfig"));
    EXPECT_EQ(e.fingerprint, (QStringList{"core_action_panic", "setupConfig"}));
    EXPECT_EQ(e.contexts["core_panic"]["id"], "setupConfig#1abc");
    EXPECT_EQ(e.contexts["core_panic"]["panic"], "nil map");
    EXPECT_TRUE(e.attachments.empty());  // not sealed: never attached
  }
}

TEST_F(CoreTransportTest, ShutdownDuringStartInterruptsWaitingInvocations) {
  makeCore(R"({"start":"mute"})");
  auto waiting = test::startProbe(core->getIsInit());
  auto starting = test::startProbe(core->start());
  spinFor(50ms);
  auto stopping = test::startProbe(core->shutdown());
  ASSERT_TRUE(test::spinUntil([&] { return starting.done() && waiting.done() && stopping.done(); }));
  EXPECT_FALSE(waiting.value());
  ASSERT_TRUE(starting.failed<core::CoreStartException>());
  EXPECT_TRUE(logged(QStringLiteral("核心进程已启动，但核心 IPC 无响应")));
}

}  // namespace
