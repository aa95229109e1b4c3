// The core controller over a scripted core and a scripted geo data preparer.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <deque>
#include <map>

#include "app/core/controller/core_controller.h"
#include "app/network/geo_init.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "tests/app/core/core_test_support.h"
#include "tests/support/async_probe.h"

namespace qirvo::core {
namespace {

using network::GeoInitResult;

// Plays the geo data preparer from a script, so a test decides when initGeoData ends and what each
// forced repair returns. With nothing set, both calls succeed without waiting.
class ScriptedGeo : public network::GeoDataPreparer {
 public:
  std::optional<async::Completer<void>> gate;  // holds initGeoData while set
  GeoInitResult initResult{true, {}, {}};
  // Results for initialize, used front first; once the queue is empty a repair succeeds.
  std::deque<GeoInitResult> repairs;
  int repairCalls = 0;

  QCoro::Task<GeoInitResult> initGeoData() override {
    // Parks the run until the test completes the gate. initResult is read after the wait, so it
    // can still be changed while a run is parked.
    if (gate) co_await gate->future();
    co_return initResult;
  }
  QCoro::Task<GeoInitResult> initialize(QString, bool forceRepair) override {
    // Sits in the fake so that an unforced call fails whichever test caused it.
    EXPECT_TRUE(forceRepair);
    ++repairCalls;
    GeoInitResult r{true, {}, {}};
    if (!repairs.empty()) {
      r = repairs.front();
      repairs.pop_front();
    }
    co_return r;
  }
};

// Wires one controller to the scripted core and geo preparer and records what it reports through
// its callbacks. Declaration order matters: the client takes the time, and the controller takes
// the client and geo and calls back into the fixture, so everything it refers to is declared
// before it and destroyed after it.
struct CoreControllerTest : testing::Test {
  async::FakeTime time;
  test::ScriptedCoreClient client{time};
  ScriptedGeo geo;
  // Replies per method, used up one per request. An empty or missing queue stands for a core that
  // does not answer, so a test scripts just the replies it needs.
  std::map<ActionMethod, std::deque<CoreReply>> replies;
  std::vector<std::pair<QString, Json>> events;
  std::vector<QString> runtimeLog;
  // Read through the callback each time the controller asks, so a test can flip it between runs of
  // the same controller.
  bool cpuProfile = false;
  CoreController controller{client, geo,
                            {.homeDir = [] { return QStringLiteral("/home/core"); },
                             .setupParams = [] { return SetupParams{}; },
                             .cpuProfileEnabled = [this] { return cpuProfile; },
                             .logImportant = [this](const QString& n, const Json& d) { events.emplace_back(n, d); },
                             .recordError = {},
                             .addRuntimeLog = [this](const QString& line) { runtimeLog.push_back(line); }}};

  void SetUp() override {
    // Tests change the replies map rather than this function; SetupConfigAndTheEpoch is the one
    // that wraps it.
    client.answer = [this](ActionMethod m, const Json&) -> CoreReply {
      auto& q = replies[m];
      if (q.empty()) return std::nullopt;
      // Copied out before the pop, which destroys the front element.
      CoreReply r = q.front();
      q.pop_front();
      return r;
    };
  }
  int sentCount(ActionMethod m) const {
    int n = 0;
    // The comparison yields 0 or 1, so the sum is the number of matching requests since sent was
    // last cleared.
    for (const auto& s : client.sent) n += s.first == m;
    return n;
  }
  bool hasEvent(const QString& name) const {
    for (const auto& e : events)
      if (e.first == name) return true;
    return false;
  }
  // Starts the task and spins until it has finished, then hands out its result. The check is
  // EXPECT because ASSERT returns without a value and so needs a void function.
  template <typename T>
  T await(QCoro::Task<T> task) {
    auto p = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }));
    return p.value();
  }
};

// The gate keeps the first run in its geo step, so the second call arrives while that run is still
// pending and has to join it.
TEST_F(CoreControllerTest, TwoInitsShareOneRun) {
  geo.gate.emplace();
  replies[ActionMethod::initClash] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  auto first = test::startProbe(controller.init(1));
  auto second = test::startProbe(controller.init(2));
  // initVersion follows the latest call at once, even though the second call starts no run of its
  // own.
  EXPECT_EQ(controller.initVersion(), 2);
  geo.gate->complete();
  ASSERT_TRUE(test::spinUntil([&] { return first.done() && second.done(); }));
  EXPECT_FALSE(first.value().failure);
  EXPECT_FALSE(second.value().failure);
  EXPECT_EQ(sentCount(ActionMethod::initClash), 1);
  // The request carries the version of the call that started the run, 1, not the newer 2. Its data
  // is a JSON text inside a JSON string, hence the get and the parse.
  EXPECT_EQ(Json::parse(client.sent.front().second.get<std::string>())["version"], 1);
  EXPECT_EQ(controller.epoch(), 1) << "one run, one bump";
  EXPECT_TRUE(hasEvent("Core init completed"));

  // A finished run is not cached.
  replies[ActionMethod::initClash] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  // The gate is still set but already completed, so this run does not park. It takes the replies
  // scripted again above, since the first run used up the earlier ones.
  EXPECT_FALSE(await(controller.init(3)).failure);
  EXPECT_EQ(sentCount(ActionMethod::initClash), 2);
}

// Guards the cleanup at the end of a run: a forgotten run that ends late must not clear the
// pending entry that now belongs to a newer run.
TEST_F(CoreControllerTest, LateEndOfAForgottenRunLeavesTheNewerOne) {
  geo.gate.emplace();
  auto old = test::startProbe(controller.init(1));
  controller.forgetPendingInit();
  // The copy keeps a handle on the gate the old run waits for, because emplace destroys the one
  // held in geo.gate. Each run then has a gate of its own and can be released separately.
  async::Completer<void> oldGate = *geo.gate;
  geo.gate.emplace();
  auto fresh = test::startProbe(controller.init(2));
  oldGate.complete();
  // No reply is scripted yet, so the old run ends with an unanswered initClash. Scripting the
  // replies before this point would let it take those meant for the newer run.
  ASSERT_TRUE(test::spinUntil([&] { return old.done(); }));
  // The newer run is still the shared one.
  auto joined = test::startProbe(controller.init(3));
  replies[ActionMethod::initClash] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  geo.gate->complete();
  ASSERT_TRUE(test::spinUntil([&] { return fresh.done() && joined.done(); }));
  // The old run's unanswered request counts as well: one from old, one from fresh, none from
  // joined. A third would mean that the late end had cleared the newer entry.
  EXPECT_EQ(sentCount(ActionMethod::initClash), 2) << "old and fresh, not a third";
}

// Geo data is prepared before the first core message, so a failure there leaves the core
// untouched. The errors are joined by a line break, and the failure goes to the runtime log
// instead of a "Core init failed" event.
TEST_F(CoreControllerTest, GeoFailureSendsNothing) {
  geo.initResult = {false, {"a missing", "b corrupted"}, {}};
  const auto r = await(controller.init(1));
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, CoreInitFailureKind::geo);
  EXPECT_EQ(r.failure->message, "a missing\nb corrupted");
  EXPECT_TRUE(client.sent.empty());
  EXPECT_FALSE(hasEvent("Core init failed"));
  EXPECT_EQ(runtimeLog, std::vector<QString>{"[CORE] Geo initialization failed: a missing\nb corrupted"});
}

TEST_F(CoreControllerTest, CpuProfileIsSwitchedOnOnlyWhenTheSourceSaysSo) {
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    // Cleared in each pass so that the counts below cover just one init.
    client.sent.clear();
    cpuProfile = wanted;
    replies[ActionMethod::initClash] = {Json(true)};
    replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
    // Scripted in both passes though the first should not use it; assigning a new queue in the
    // second pass drops the leftover.
    replies[ActionMethod::setCoreCpuProfileEnabled] = {Json(true)};
    EXPECT_FALSE(await(controller.init(1)).failure);
    // The switch may go out after init has returned, so the wanted pass waits for it. In the other
    // pass the condition holds from the start.
    ASSERT_TRUE(test::spinUntil([&] { return !wanted || sentCount(ActionMethod::setCoreCpuProfileEnabled) == 1; }));
    EXPECT_EQ(sentCount(ActionMethod::setCoreCpuProfileEnabled), wanted ? 1 : 0);
    if (wanted) {
      for (const auto& [m, d] : client.sent) {
        if (m == ActionMethod::setCoreCpuProfileEnabled) {
          EXPECT_EQ(d, Json(true));
        }
      }
    }
  }
}

// Silence and an explicit false are both failures of kind core, told apart by their message.
// Unlike a geo failure, they are also reported as an event.
TEST_F(CoreControllerTest, InitClashReplies) {
  const struct {
    std::optional<Json> reply;
    const char* message;
  } rows[] = {{std::nullopt, "核心服务没有响应 initClash"}, {Json(false), "initClash returned false"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    events.clear();
    // A queued nullopt is handed out like any reply and has the same effect as an empty queue.
    replies[ActionMethod::initClash] = {CoreReply(row.reply)};
    const auto r = await(controller.init(1));
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, CoreInitFailureKind::core);
    EXPECT_EQ(r.failure->message, row.message);
    ASSERT_TRUE(hasEvent("Core init failed"));
    // The failure has to be the last event reported, since back() is read here.
    EXPECT_EQ(events.back().second["kind"], "core");
  }
}

// A reload answered with false leads to one forced repair and one more reload. "false twice"
// therefore ends as a geo failure after 1 repair, not 2. A missing reply is a core failure and
// triggers no repair by itself, which is why "no reply" expects 0.
TEST_F(CoreControllerTest, GeoDatabaseVerification) {
  const struct {
    const char* name;
    std::deque<CoreReply> reloads;
    std::optional<CoreInitFailure> failure;
    int repairs;
  } rows[] = {
      {"true", {Json(true)}, std::nullopt, 0},
      {"false then true", {Json(false), Json(true)}, std::nullopt, 1},
      {"false twice", {Json(false), Json(false)}, CoreInitFailure{CoreInitFailureKind::geo, "Core Geo 数据库验证失败"}, 1},
      {"no reply", {}, CoreInitFailure{CoreInitFailureKind::core, "核心服务没有响应 reloadGeoDatabases"}, 0},
      {"false then no reply", {Json(false)}, CoreInitFailure{CoreInitFailureKind::core, "核心服务没有响应 reloadGeoDatabases"}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    geo.repairCalls = 0;
    // An empty row queue means that even the first reload goes unanswered.
    replies[ActionMethod::reloadGeoDatabases] = row.reloads;
    EXPECT_EQ(await(controller.verifyGeoDatabases("/home/core")), row.failure);
    EXPECT_EQ(geo.repairCalls, row.repairs);
  }
  // When the repair itself fails, its error becomes the result. One false is enough here, as the
  // reload is not tried again.
  geo.repairs = {GeoInitResult{false, {"x"}, {}}};
  replies[ActionMethod::reloadGeoDatabases] = {Json(false)};
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(await(controller.verifyGeoDatabases("/home/core")), (CoreInitFailure{CoreInitFailureKind::geo, "x"}));
}

// A config counts as applied just for the epoch in which the core accepted it. An empty text means
// accepted; any other text is an error and leaves the epoch not set up.
TEST_F(CoreControllerTest, SetupConfigAndTheEpoch) {
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  replies[ActionMethod::setupConfig] = {Json("")};
  EXPECT_EQ(await(controller.setupConfig("mixed-port: 1")), "");
  EXPECT_TRUE(controller.isSetUpInCurrentEpoch());
  Json data;
  // Keeps the data of the last setupConfig request, since getIsInit and reloadGeoDatabases are
  // sent as well.
  for (const auto& [m, d] : client.sent)
    if (m == ActionMethod::setupConfig) data = d;
  // Accepts the data as an object or as JSON text, so the test checks the config and not how it is
  // wrapped.
  EXPECT_EQ((data.is_string() ? Json::parse(data.get<std::string>()) : data)["config"], "mixed-port: 1");
  controller.bumpEpoch();
  EXPECT_FALSE(controller.isSetUpInCurrentEpoch());

  // The core's own error text is returned as is.
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  replies[ActionMethod::setupConfig] = {Json("bad config")};
  EXPECT_EQ(await(controller.setupConfig("x")), "bad config");
  EXPECT_FALSE(controller.isSetUpInCurrentEpoch());

  // A new core process while the reply is on its way.
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  // The capture copies the old function before the assignment replaces it, so inner still reads
  // the replies map and the wrapper does not call itself.
  client.answer = [this, inner = client.answer](ActionMethod m, const Json& d) -> CoreReply {
    if (m == ActionMethod::setupConfig) {
      // Moves the epoch on after the request was sent and before its reply is seen. The core
      // accepts, yet the result must be an error, because the acceptance belongs to the previous
      // epoch.
      controller.bumpEpoch();
      return Json("");
    }
    return inner(m, d);
  };
  EXPECT_EQ(await(controller.setupConfig("x")), "核心已切换，配置需要重新应用");
  EXPECT_FALSE(controller.isSetUpInCurrentEpoch());
}

TEST_F(CoreControllerTest, SetupConfigStopsAtAFailedVerification) {
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(false), Json(false)};
  // The text is the failure in its describe() form, prefix included. The default repair succeeds
  // between the two false replies, so it is the second reload that fails.
  EXPECT_EQ(await(controller.setupConfig("x")), "Geo 数据文件初始化失败: Core Geo 数据库验证失败");
  EXPECT_EQ(sentCount(ActionMethod::setupConfig), 0);
}

// The buffer is shared and this fixture does not clear it, so tests that count lines clear it
// first.
QStringList coreLines() {
  QStringList out;
  for (const auto& l : shell::viewerLogBuffer().lines())
    if (l.contains(QStringLiteral("[CORE] "))) out << l;
  return out;
}

bool anyLineHas(const QString& text) {
  for (const auto& l : coreLines())
    if (l.contains(text)) return true;
  return false;
}

// Preload and shutdown each raise the epoch by one, while setupConfig leaves it alone: before + 1
// after preload, before + 2 after shutdown.
TEST_F(CoreControllerTest, PreloadAndShutdownStartANewGeneration) {
  geo.gate.emplace();
  // Held at the gate through both changes, so there is a pending init for them to forget.
  auto stale = test::startProbe(controller.init(1));
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  replies[ActionMethod::setupConfig] = {Json("")};
  const int before = controller.epoch();
  EXPECT_EQ(await(controller.preload()), "") << "a client without a start phase counts as started";
  EXPECT_EQ(controller.epoch(), before + 1);
  EXPECT_TRUE(controller.isCoreReady());
  EXPECT_EQ(await(controller.setupConfig("x")), "");
  EXPECT_TRUE(controller.isSetUpInCurrentEpoch());
  // Drops the events of preload and setup so that front() below is the first one shutdown reports.
  events.clear();
  await(controller.shutdown());
  EXPECT_FALSE(controller.isSetUpInCurrentEpoch());
  EXPECT_EQ(controller.epoch(), before + 2);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().first, "Core shutdown");
  // The init of the old generation was forgotten: a new call runs again.
  geo.gate->complete();
  // The held run still uses geo and the controller, so it has to end before the fixture is
  // destroyed.
  ASSERT_TRUE(test::spinUntil([&] { return stale.done(); }));
}

TEST_F(CoreControllerTest, ListenerStartLogsDiagnosticsOnlyWhenStarted) {
  const struct {
    const char* name;
    std::optional<Json> reply;
    bool started;
  } rows[] = {{"true", Json(true), true}, {"false", Json(false), false}, {"no reply", std::nullopt, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    client.sent.clear();
    replies[ActionMethod::startListener] = {CoreReply(row.reply)};
    replies[ActionMethod::collectTunDiagnostics] = {Json("tun=off reason=after-startListener")};
    EXPECT_EQ(await(controller.startListener()), row.started);
    // The result is ignored on purpose: in the two rows without a start, the 50 ms give an
    // unwanted request time to show up before the count is checked.
    test::spinUntil([&] { return sentCount(ActionMethod::collectTunDiagnostics) > 0; }, std::chrono::milliseconds(50));
    ASSERT_EQ(sentCount(ActionMethod::collectTunDiagnostics), row.started ? 1 : 0);
    if (row.started) {
      // The request carries the reason as its data, which names the step that asked for the
      // diagnostics.
      EXPECT_EQ(client.sent.back().second, Json("after-startListener"));
    }
  }
  replies[ActionMethod::stopListener] = {};
  EXPECT_FALSE(await(controller.stopListener())) << "no reply is false";
}

// The diagnostics are asked for once the config is accepted, and setupConfig does not depend on
// their answer: none is scripted here.
TEST_F(CoreControllerTest, AcceptedSetupConfigLogsDiagnostics) {
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  replies[ActionMethod::setupConfig] = {Json("")};
  EXPECT_EQ(await(controller.setupConfig("x")), "");
  ASSERT_TRUE(test::spinUntil([&] { return sentCount(ActionMethod::collectTunDiagnostics) == 1; }));
  EXPECT_EQ(client.sent.back().second, Json("after-setupConfig"));
}

// Text made of nothing but spaces and line breaks counts as blank and adds no line, just like a
// missing reply.
TEST_F(CoreControllerTest, TunDiagnosticsAreLoggedWhenNotBlank) {
  const struct {
    const char* name;
    std::optional<Json> reply;
    bool logged;
  } rows[] = {{"text", Json("  tun=on reason=r\n"), true}, {"blank", Json(" \n "), false}, {"no reply", std::nullopt, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shell::viewerLogBuffer().clear();
    replies[ActionMethod::collectTunDiagnostics] = {CoreReply(row.reply)};
    await(controller.logTunDiagnostics("r"));
    EXPECT_EQ(coreLines().size(), row.logged ? 1 : 0);
  }
  EXPECT_EQ(client.sent.back().second, Json("r"));
}

// The reply tells whether the switch was applied, not its new state: asking for false and getting
// true is a success and logs nothing.
TEST_F(CoreControllerTest, CpuProfileSwitchThatIsNotAppliedIsLogged) {
  const struct {
    const char* name;
    std::optional<Json> reply;
    bool warned;
  } rows[] = {{"true", Json(true), false}, {"false", Json(false), true}, {"no reply", std::nullopt, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shell::viewerLogBuffer().clear();
    replies[ActionMethod::setCoreCpuProfileEnabled] = {CoreReply(row.reply)};
    await(controller.setCpuProfileEnabled(false));
    EXPECT_EQ(anyLineHas("Core CPU profile switch was not applied"), row.warned);
    EXPECT_EQ(client.sent.back().second, Json(false));
  }
}

// The reply is JSON text. A missing figure reads as 0 and keeps the other, so up 7 alone gives 7
// and 0, but a figure of the wrong type voids the whole reply: up "1" with down 2 gives 0 and 0,
// not 0 and 2.
TEST_F(CoreControllerTest, TrafficReadsAsZeroUnlessItDecodes) {
  const struct {
    const char* name;
    std::optional<Json> reply;
    double up, down;
  } rows[] = {
      {"both", Json(R"({"up":10,"down":20})"), 10, 20},
      {"up only", Json(R"({"up":7})"), 7, 0},
      {"empty", Json(""), 0, 0},
      {"no reply", std::nullopt, 0, 0},
      {"not json", Json("up=1"), 0, 0},
      {"an array", Json("[1,2]"), 0, 0},
      {"a text figure", Json(R"({"up":"1","down":2})"), 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    replies[ActionMethod::getTraffic] = {CoreReply(row.reply)};
    replies[ActionMethod::getTotalTraffic] = {CoreReply(row.reply)};
    // Both calls decode the same way, so each row is checked against both; each has its own queue
    // and takes one reply.
    for (const state::Traffic& t : {await(controller.getTraffic()), await(controller.getTotalTraffic())}) {
      EXPECT_EQ(t.up.toDouble(), row.up);
      EXPECT_EQ(t.down.toDouble(), row.down);
    }
  }
}

TEST_F(CoreControllerTest, ThinTextOperations) {
  replies[ActionMethod::changeProxy] = {Json("no such proxy")};
  EXPECT_EQ(await(controller.changeProxy({"G", "P"})), "no such proxy");
  EXPECT_EQ(Json::parse(client.sent.back().second.get<std::string>()), (Json{{"group-name", "G"}, {"proxy-name", "P"}}));
  // The queue is used up by the first call, so the same request now goes unanswered.
  EXPECT_EQ(await(controller.changeProxy({"G", "P"})), "") << "no reply";

  UpdateParams params;
  params.mixedPort = 7890;
  replies[ActionMethod::updateConfig] = {Json("")};
  EXPECT_EQ(await(controller.updateConfig(params)), "");
  EXPECT_EQ(Json::parse(client.sent.back().second.get<std::string>())["mixed-port"], 7890);
  EXPECT_EQ(await(controller.updateConfig(params)), "") << "no reply counts as success";

  replies[ActionMethod::getIsInit] = {Json(true)};
  EXPECT_EQ(await(controller.getIsInitWithin(std::chrono::seconds(1))), std::optional<bool>(true));
  // A missing answer stays apart from false here, whereas stopListener turns it into false.
  EXPECT_EQ(await(controller.getIsInitWithin(std::chrono::seconds(1))), std::nullopt);

  // Sent without waiting: the call returns before the core has answered.
  const auto sentBefore = client.sent.size();
  controller.closeConnections();
  ASSERT_TRUE(test::spinUntil([&] { return client.sent.size() == sentBefore + 1; }));
  EXPECT_EQ(client.sent.back().first, ActionMethod::closeConnections);
  await(controller.resetTraffic());
  EXPECT_EQ(client.sent.back().first, ActionMethod::resetTraffic);
}

// An empty message drops both the colon in describe() and the details key in toMap(). Asking a
// successful result for its failure throws. GeoInitResult joins its errors with "; " for display,
// while the init failure above joins them with line breaks.
TEST(CoreInitFailureTexts, FormsOfAFailure) {
  const CoreInitFailure empty{CoreInitFailureKind::core, ""};
  EXPECT_EQ(empty.describe(), "核心初始化失败");
  EXPECT_EQ(coreInitFailureText(empty), coreInitFailureMessage(empty));
  EXPECT_EQ(empty.toMap(), (Json{{"kind", "core"}}));
  const CoreInitFailure core{CoreInitFailureKind::core, "m"};
  EXPECT_EQ(core.describe(), "核心初始化失败: m");
  EXPECT_EQ(coreInitFailureText(core), coreInitFailureMessage(core) + "\nm");
  EXPECT_EQ(core.toMap(), (Json{{"kind", "core"}, {"details", "m"}}));
  const CoreInitFailure geo{CoreInitFailureKind::geo, "g"};
  EXPECT_EQ(geo.describe(), "Geo 数据文件初始化失败: g");
  EXPECT_NE(coreInitFailureMessage(geo), coreInitFailureMessage(core));
  EXPECT_THROW(CoreInitResult::success().failureOrThrow(), std::logic_error);
  EXPECT_EQ(GeoInitResult({false, {"a", "b"}, std::chrono::milliseconds(12)}).toString(), "GeoInitResult: 失败 - a; b (12ms)");
  EXPECT_EQ(GeoInitResult({true, {}, std::chrono::milliseconds(3)}).toString(), "GeoInitResult: 成功 (3ms)");
}

}  // namespace
}  // namespace qirvo::core
