// The core controller over a scripted core and a scripted geo data preparer.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <deque>
#include <map>

#include "app/core/controller/core_controller.h"
#include "app/network/geo_init.h"
#include "app/state/async/fake_time.h"
#include "tests/app/core/core_test_support.h"
#include "tests/support/async_probe.h"

namespace qirvo::core {
namespace {

using network::GeoInitResult;

class ScriptedGeo : public network::GeoDataPreparer {
 public:
  std::optional<async::Completer<void>> gate;  // holds initGeoData while set
  GeoInitResult initResult{true, {}, {}};
  std::deque<GeoInitResult> repairs;
  int repairCalls = 0;

  QCoro::Task<GeoInitResult> initGeoData() override {
    if (gate) co_await gate->future();
    co_return initResult;
  }
  QCoro::Task<GeoInitResult> initialize(QString, bool forceRepair) override {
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

struct CoreControllerTest : testing::Test {
  async::FakeTime time;
  test::ScriptedCoreClient client{time};
  ScriptedGeo geo;
  std::map<ActionMethod, std::deque<CoreReply>> replies;
  std::vector<std::pair<QString, Json>> events;
  CoreController controller{client, geo,
                            {.homeDir = [] { return QStringLiteral("/home/core"); },
                             .setupParams = [] { return SetupParams{}; },
                             .cpuProfileEnabled = [] { return false; },
                             .logImportant = [this](const QString& n, const Json& d) { events.emplace_back(n, d); },
                             .recordError = {}}};

  void SetUp() override {
    client.answer = [this](ActionMethod m, const Json&) -> CoreReply {
      auto& q = replies[m];
      if (q.empty()) return std::nullopt;
      CoreReply r = q.front();
      q.pop_front();
      return r;
    };
  }
  int sentCount(ActionMethod m) const {
    int n = 0;
    for (const auto& s : client.sent) n += s.first == m;
    return n;
  }
  bool hasEvent(const QString& name) const {
    for (const auto& e : events)
      if (e.first == name) return true;
    return false;
  }
  template <typename T>
  T await(QCoro::Task<T> task) {
    auto p = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }));
    return p.value();
  }
};

TEST_F(CoreControllerTest, TwoInitsShareOneRun) {
  geo.gate.emplace();
  replies[ActionMethod::initClash] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  auto first = test::startProbe(controller.init(1));
  auto second = test::startProbe(controller.init(2));
  EXPECT_EQ(controller.initVersion(), 2);
  geo.gate->complete();
  ASSERT_TRUE(test::spinUntil([&] { return first.done() && second.done(); }));
  EXPECT_FALSE(first.value().failure);
  EXPECT_FALSE(second.value().failure);
  EXPECT_EQ(sentCount(ActionMethod::initClash), 1);
  EXPECT_EQ(Json::parse(client.sent.front().second.get<std::string>())["version"], 1);
  EXPECT_EQ(controller.epoch(), 1) << "one run, one bump";
  EXPECT_TRUE(hasEvent("Core init completed"));

  // A finished run is not cached.
  replies[ActionMethod::initClash] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  EXPECT_FALSE(await(controller.init(3)).failure);
  EXPECT_EQ(sentCount(ActionMethod::initClash), 2);
}

TEST_F(CoreControllerTest, LateEndOfAForgottenRunLeavesTheNewerOne) {
  geo.gate.emplace();
  auto old = test::startProbe(controller.init(1));
  controller.forgetPendingInit();
  async::Completer<void> oldGate = *geo.gate;
  geo.gate.emplace();
  auto fresh = test::startProbe(controller.init(2));
  oldGate.complete();
  ASSERT_TRUE(test::spinUntil([&] { return old.done(); }));
  // The newer run is still the shared one.
  auto joined = test::startProbe(controller.init(3));
  replies[ActionMethod::initClash] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  geo.gate->complete();
  ASSERT_TRUE(test::spinUntil([&] { return fresh.done() && joined.done(); }));
  EXPECT_EQ(sentCount(ActionMethod::initClash), 2) << "old and fresh, not a third";
}

TEST_F(CoreControllerTest, GeoFailureSendsNothing) {
  geo.initResult = {false, {"a missing", "b corrupted"}, {}};
  const auto r = await(controller.init(1));
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, CoreInitFailureKind::geo);
  EXPECT_EQ(r.failure->message, "a missing\nb corrupted");
  EXPECT_TRUE(client.sent.empty());
  EXPECT_FALSE(hasEvent("Core init failed"));
}

TEST_F(CoreControllerTest, InitClashReplies) {
  const struct {
    std::optional<Json> reply;
    const char* message;
  } rows[] = {{std::nullopt, "核心服务没有响应 initClash"}, {Json(false), "initClash returned false"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    events.clear();
    replies[ActionMethod::initClash] = {CoreReply(row.reply)};
    const auto r = await(controller.init(1));
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, CoreInitFailureKind::core);
    EXPECT_EQ(r.failure->message, row.message);
    ASSERT_TRUE(hasEvent("Core init failed"));
    EXPECT_EQ(events.back().second["kind"], "core");
  }
}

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
    replies[ActionMethod::reloadGeoDatabases] = row.reloads;
    EXPECT_EQ(await(controller.verifyGeoDatabases("/home/core")), row.failure);
    EXPECT_EQ(geo.repairCalls, row.repairs);
  }
  geo.repairs = {GeoInitResult{false, {"x"}, {}}};
  replies[ActionMethod::reloadGeoDatabases] = {Json(false)};
  EXPECT_EQ(await(controller.verifyGeoDatabases("/home/core")), (CoreInitFailure{CoreInitFailureKind::geo, "x"}));
}

TEST_F(CoreControllerTest, SetupConfigAndTheEpoch) {
  replies[ActionMethod::getIsInit] = {Json(true)};
  replies[ActionMethod::reloadGeoDatabases] = {Json(true)};
  replies[ActionMethod::setupConfig] = {Json("")};
  EXPECT_EQ(await(controller.setupConfig("mixed-port: 1")), "");
  EXPECT_TRUE(controller.isSetUpInCurrentEpoch());
  const Json data = client.sent.back().second;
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
  client.answer = [this, inner = client.answer](ActionMethod m, const Json& d) -> CoreReply {
    if (m == ActionMethod::setupConfig) {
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
  EXPECT_EQ(await(controller.setupConfig("x")), "Geo 数据文件初始化失败: Core Geo 数据库验证失败");
  EXPECT_EQ(sentCount(ActionMethod::setupConfig), 0);
}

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
