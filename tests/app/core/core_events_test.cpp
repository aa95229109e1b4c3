/*
 * Feeds hand-made log entries and events into the core's log stream and event dispatcher and
 * checks what comes out at the far end. A payload is first classified into a kind and an optional
 * fold key; the stream then uses level, kind and key to write, fold or drop the line, and passes
 * errors on to the crash manager and the alert queue. The dispatcher queues events and delivers
 * them to its listeners in a later turn. Time is a fake clock that the tests move by hand, so fold
 * windows and delayed refreshes can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/events/core_log_stream.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/async/fake_time.h"
#include "tests/app/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace qirvo;
using namespace std::chrono_literals;
using core::CoreLogEntry;
using core::CoreLogKind;
using core::Json;
using core::LogLevel;

namespace {

// Every entry bears the same time text, so any later time in a fold summary must come from the
// fake clock.
CoreLogEntry entry(LogLevel level, const QString& payload) {
  return CoreLogEntry::fromLog(core::Log{level, payload, QStringLiteral("2024-01-01 08:00:00.000")});
}

// The closing bracket matters: "[CORE ERROR]" does not match.
QStringList coreLines() {
  QStringList out;
  for (const auto& l : shell::viewerLogBuffer().lines())
    if (l.contains(QStringLiteral("[CORE]"))) out << l;
  return out;
}

class Alerts : public core::CoreAlertQueue {
 public:
  std::vector<core::AlertRequest> queued;
  // Stores a copy, so the request need not outlive the call.
  void queueAlert(const core::AlertRequest& r) override { queued.push_back(r); }
};

// The viewer buffer outlives a single test, so it is cleared before each one. The stream refers to
// the crash manager, the time and the alerts, which are therefore declared before it.
class CoreLogStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  test::TempDir dir{"events"};
  // Shared because the crash manager takes it as its clock, while the stream gets a plain
  // reference; both see the same time.
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  shell::CrashManager crash{{.crashLogDirectory = QString::fromStdString(dir.str()), .appVersion = {},
                             .reporter = nullptr, .clock = time, .installHooks = false}};
  Alerts alerts;
  core::CoreLogStream stream{crash, *time, nullptr, &alerts};
};

// The fold key drops what changes from call to call, such as the id or the "-ios#3" suffix, so
// repeated calls share one key. The same getTraffic line without its id part is normal and has no
// key, and so is a setupConfig action, which is not a polled method.
TEST(CoreLogClassification, KindsAndFoldKeys) {
  struct Case {
    const char* payload;
    CoreLogKind kind;
    // Null means that no fold key is expected.
    const char* key;
  };
  const Case cases[] = {
      {"[persist] [main] [Memory-heap] 12MB", CoreLogKind::memoryDiagnostic, nullptr},
      {"[ne] [GoMem-x]", CoreLogKind::memoryDiagnostic, nullptr},
      {"[PERF] Core CPU pprof written", CoreLogKind::performanceDiagnostic, nullptr},
      {"[ACTION] Received action: method=getTraffic, id=1", CoreLogKind::pollingNoise, "[ACTION] getTraffic"},
      {"[ACTION] Received action: method=setupConfig, id=1", CoreLogKind::normal, nullptr},
      {"[ACTION] Received action: method=getTraffic", CoreLogKind::normal, nullptr},
      {"handleAppMessage: action=getMemory-ios#3 result_len=10", CoreLogKind::pollingNoise, "[handleAppMessage] getMemory"},
      {"plain", CoreLogKind::normal, nullptr},
  };
  for (const auto& c : cases) {
    const auto e = entry(LogLevel::info, QString::fromUtf8(c.payload));
    EXPECT_EQ(e.kind, c.kind) << c.payload;
    EXPECT_EQ(e.foldKey, c.key ? std::optional<QString>(QString::fromUtf8(c.key)) : std::nullopt) << c.payload;
    EXPECT_EQ(e.payload, QString::fromUtf8(c.payload));
  }
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1704125109007));  // 2024-01-01 16:05:09.007Z
  // The text is eight hours ahead of UTC, so 16:05:09.007 passes midnight and falls on the next
  // day.
  EXPECT_EQ(core::formatCoreLogTime(t), QStringLiteral("2024-01-02 00:05:09.007"));
}

// The threshold decides what the viewer shows, but errors reach the runtime log even when it is
// silent, and memory diagnostics are shown regardless of it.
TEST_F(CoreLogStreamTest, ThresholdDropsLowerLevelsButErrorsAlwaysReachTheErrorPath) {
  stream.setThreshold(LogLevel::error);
  // Below the threshold, so the single line counted below has to be the error.
  stream.handle(entry(LogLevel::warning, QStringLiteral("w")));
  stream.handle(entry(LogLevel::error, QStringLiteral("listen tcp 127.0.0.1:7890: bind: address already in use")));
  ASSERT_EQ(coreLines().size(), 1);
  EXPECT_TRUE(coreLines()[0].contains(QStringLiteral("[ERROR] [CORE] listen tcp")));
  EXPECT_TRUE(coreLines()[0].startsWith(QStringLiteral("2024-01-01 08:00:00.000")));  // the core's own time
  ASSERT_EQ(alerts.queued.size(), 1u);
  EXPECT_TRUE(alerts.queued[0].portConflict);
  EXPECT_TRUE(crash.runtimeLogSnapshot().last().endsWith(QStringLiteral("[CORE ERROR] listen tcp 127.0.0.1:7890: bind: address already in use")));

  shell::viewerLogBuffer().clear();
  // Of the three entries that follow, just the memory line is shown: the polling line is dropped
  // and the error goes to the runtime log alone.
  stream.setThreshold(LogLevel::silent);
  stream.handle(entry(LogLevel::info, QStringLiteral("[ACTION] Received action: method=getTraffic, id=1")));
  stream.handle(entry(LogLevel::info, QStringLiteral("[main] [Memory-x] 1MB")));
  stream.handle(entry(LogLevel::error, QStringLiteral("dial tcp: CONNECTION REFUSED")));
  ASSERT_EQ(coreLines().size(), 1);
  EXPECT_TRUE(coreLines()[0].contains(QStringLiteral("[CORE] [main] [Memory-x] 1MB")));
  EXPECT_EQ(alerts.queued.size(), 1u);  // transient noise raises no alert
  EXPECT_TRUE(crash.runtimeLogSnapshot().last().contains(QStringLiteral("CONNECTION REFUSED")));
}

// The first line of a fold is written at once and later ones are merely counted. A summary appears
// when the fold ends with more than one line in it.
TEST_F(CoreLogStreamTest, FoldingWindowAndSummary) {
  stream.setThreshold(LogLevel::debug);
  const QString a = QStringLiteral("[ACTION] Received action: method=getTraffic, id=");
  const QString b = QStringLiteral("[ACTION] Received action: method=getMemory, id=");
  stream.handle(entry(LogLevel::debug, a + "1"));  // 0 s
  time->advance(1000ms);
  stream.handle(entry(LogLevel::debug, a + "2"));
  time->advance(500ms);
  stream.handle(entry(LogLevel::debug, b + "1"));  // 1.5 s restarts the flush timer
  time->advance(400ms);
  stream.handle(entry(LogLevel::debug, a + "3"));  // 1.9 s
  // One line for A and one for B; the second and third A lines are folded.
  EXPECT_EQ(coreLines().size(), 2);
  time->advance(200ms);
  stream.handle(entry(LogLevel::debug, a + "4"));  // 2.1 s: summary of A, then a new fold
  QStringList lines = coreLines();
  // The two lines so far, the summary of A with count 3, and A's fourth line, which opens a new
  // fold.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[2].contains(QStringLiteral("[CORE] [ACTION] getTraffic ... count=3 first_seen=2024-01-01 08:00:00.000 "
                                               "last_seen=2024-01-01 08:00:01.900 first_log_content=\"") + a + "1\" last_log_content=\"" + a + "3\""));
  EXPECT_TRUE(lines[3].contains(a + "4"));
  time->advance(2000ms);  // the flush at 4.1 s finds only single-line folds
  // A fold with a single line gets no summary, as that line was already written.
  EXPECT_EQ(coreLines().size(), 4);

  // The window ends just before 2 s after the first line of the fold: a line
  // 1.999 s after it still folds, one at exactly 2.000 s starts a new fold.
  stream.handle(entry(LogLevel::debug, a + "5"));  // 4.1 s
  time->advance(1500ms);
  stream.handle(entry(LogLevel::debug, b + "2"));  // keeps the flush timer away
  time->advance(499ms);
  stream.handle(entry(LogLevel::debug, a + "6"));  // 1.999 s into the fold
  // The four earlier lines plus A's fifth and B's second; the sixth A line at 6.099 s is folded.
  EXPECT_EQ(coreLines().size(), 6);
  time->advance(1ms);
  stream.handle(entry(LogLevel::debug, a + "7"));  // 2.000 s
  lines = coreLines();
  // The line at 6.1 s closes the fold opened at 4.1 s: the summary with count 2 comes first, then
  // the new line.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_TRUE(lines[6].contains(QStringLiteral("[CORE] [ACTION] getTraffic ... count=2 first_seen=2024-01-01 08:00:04.100 "
                                               "last_seen=2024-01-01 08:00:06.099")));
  EXPECT_TRUE(lines[7].contains(a + "7"));
}

// Two listeners with separate state show that every event reaches both, while the delayed
// refreshes are shared between them.
TEST_F(CoreLogStreamTest, DispatcherHandsEventsToListenersByType) {
  state::AppState seed = state::initialAppState(false, 14);
  proxies::ExternalProvider stale;
  stale.name = "prov";
  stale.type = "Proxy";
  stale.count = 1;
  // Listed with count 1, so the 7 in the scripted answer shows that the entry was replaced.
  seed.providers = records::List<proxies::ExternalProvider>{stale};
  auto firstState = test::makeCoreStateContainer(seed);
  auto secondState = test::makeCoreStateContainer(seed);
  test::ScriptedCoreClient coreClient(*time);
  // Knows just the provider "prov"; any other request, including the one for "unknown", gets no
  // reply.
  coreClient.answer = [](core::ActionMethod m, const Json& data) -> core::CoreReply {
    if (m != core::ActionMethod::getExternalProvider || data != "prov") return std::nullopt;
    return Json(R"({"name":"prov","type":"Proxy","count":7,"vehicle-type":"HTTP","update-at":"2024-01-01T00:00:00Z"})");
  };
  shell::Debouncer debouncer(*time);
  core::CoreEventDispatcher dispatcher(crash, debouncer, *time);
  test::RecordingCoreListener first, second;
  // The listeners hold plain pointers; the state containers and the client are declared earlier
  // and so outlive them.
  first.container = firstState.get();
  second.container = secondState.get();
  first.core = second.core = &coreClient;
  dispatcher.addListener(&first);
  dispatcher.addListener(&second);
  auto add = [&](core::CoreEventType type, Json data) { dispatcher.add(core::CoreEvent{type, std::move(data)}); };
  add(core::CoreEventType::log, Json{{"LogLevel", "warning"}, {"Payload", "p"}});
  // Cannot be dispatched because of its level. This event, the delay without a url and the request
  // that is a bare string are mixed in between good ones to show that a bad event does not hold up
  // those behind it.
  add(core::CoreEventType::log, Json{{"LogLevel", "loud"}});
  add(core::CoreEventType::delay, Json{{"name", "fast"}, {"url", "u"}, {"value", 12}});
  add(core::CoreEventType::delay, Json{{"name", "lost"}, {"url", "u"}, {"value", 40}});
  add(core::CoreEventType::delay, Json{{"name", "lost"}, {"url", "u"}, {"value", nullptr}});
  add(core::CoreEventType::delay, Json{{"name", "n"}});
  add(core::CoreEventType::request,
      Json::parse(R"({"id":"c1","start":"2024-01-01T00:00:00Z","metadata":{},"chains":["DIRECT"],"rule":"Match"})"));
  add(core::CoreEventType::request, Json("c2"));
  add(core::CoreEventType::crash, Json("process exited"));
  add(core::CoreEventType::loaded, Json("prov"));
  add(core::CoreEventType::loaded, Json("unknown"));
  EXPECT_TRUE(first.logs.empty());  // delivered in a later turn
  time->flush();
  for (auto* l : {&first, &second}) {
    ASSERT_EQ(l->logs.size(), 1u);
    EXPECT_EQ(l->logs[0].level, LogLevel::warning);
    EXPECT_FALSE(l->logs[0].time.isEmpty());
    EXPECT_EQ(l->crashes, std::vector<QString>{"process exited"});
    const state::AppState s = l->container->read(state::runtimeAppStateProvider);
    ASSERT_NE(s.delayMap.find("u"), nullptr);
    const auto& row = *s.delayMap.find("u");
    ASSERT_NE(row.find("fast"), nullptr);
    EXPECT_EQ(*row.find("fast"), 12);
    ASSERT_NE(row.find("lost"), nullptr);  // a result without a value replaces the earlier one
    // The key stays in the map with an empty value, so the row still has two entries.
    EXPECT_FALSE(*row.find("lost"));
    EXPECT_EQ(row.size(), 2u);
    // The provider the core reported replaces the listed one; an unknown one changes nothing.
    ASSERT_EQ(s.providers.size(), 1u);
    EXPECT_EQ(s.providers[0].count.value, 7);
    const auto requests = l->container->read(state::requestsProvider);
    ASSERT_EQ(requests->size(), 1u);
    EXPECT_EQ((*requests)[0].id, "c1");
  }
  const QString log = shell::viewerLogBuffer().lines().join('\n');
  // One bad event of each of these types was added, and each must leave its own line.
  for (const char* type : {"log", "delay", "request"})
    EXPECT_TRUE(log.contains(QStringLiteral("[EVENT] Failed to dispatch CoreEventType.") + type + ": ")) << type;
  EXPECT_TRUE(crash.runtimeLogSnapshot().join('\n').contains(QStringLiteral("[IMPORTANT] Provider loaded | name=prov")));
  // One entry per tag for every listener: the burst of delays refreshes the
  // groups once, 5 s after the last; the provider refresh comes after 600 ms.
  auto refreshes = [&] { return first.groupRefreshes + second.groupRefreshes; };
  time->advance(599ms);
  EXPECT_EQ(refreshes(), 0);
  time->advance(1ms);
  EXPECT_EQ(refreshes(), 1);
  time->advance(4400ms);
  // 599 + 1 + 4400 ms make exactly 5 s. The total is 2 for two listeners: one refresh for the
  // provider and one for all the delays.
  EXPECT_EQ(refreshes(), 2);
  time->advance(10s);
  EXPECT_EQ(refreshes(), 2);

  // A disposed listener is skipped; a refresh that comes due after its
  // listener left the list does not reach it.
  second.disposed = true;
  add(core::CoreEventType::crash, Json("again"));
  add(core::CoreEventType::delay, Json{{"name", "fast"}, {"url", "u"}, {"value", 30}});
  // Delivers the events while first is still registered, which starts a new 5 s wait on its
  // behalf.
  time->flush();
  EXPECT_EQ(first.crashes.size(), 2u);
  EXPECT_EQ(second.crashes.size(), 1u);
  // The disposed listener keeps the earlier 12 instead of the new 30.
  EXPECT_EQ(*secondState->read(state::runtimeAppStateProvider).delayMap.find("u")->find("fast"), 12);
  dispatcher.removeListener(&first);
  time->advance(5s);
  EXPECT_EQ(refreshes(), 2);
  // The second listener is still registered and is destroyed before the dispatcher, being declared
  // after it, so dispose runs while both listeners still exist.
  dispatcher.dispose();
}

}  // namespace
