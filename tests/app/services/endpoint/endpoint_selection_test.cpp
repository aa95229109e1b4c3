// Health checks, the endpoint cache and the selector through the library's test
// build against stand-in hosts; the pauses between attempts run on fake time.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/services/endpoint/endpoint_health.h"
#include "app/services/endpoint/remote_endpoint_selector.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/antilost/discovery_fixture.h"
#include "tests/app/services/service_fakes.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using standins::BackendStandIn;
using standins::ScriptedReply;
using namespace std::chrono_literals;
using namespace test;

// Runs a task whose pauses are on fake time: whenever the task waits for a fake
// timer, time moves to it (the requests in between are real).
template <class T>
T runOnFakeTime(async::FakeTime& time, QCoro::Task<T> task) {
  QTimer pump;
  QObject::connect(&pump, &QTimer::timeout, [&] {
    if (time.pendingTimerCount() > 0) time.advance(time.nextDueIn());
  });
  pump.start(1);
  return waitOrThrow(std::move(task));
}

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    for (const char* path : {"/ok/healthcheck", "/cached/healthcheck"})
      hosts.addRoute(route(path, "GET", path, {ScriptedReply::text(200, "ok")}));
    hosts.addRoute(route("/empty/healthcheck", "GET", "/empty/healthcheck", {ScriptedReply::text(204, "")}));
    hosts.addRoute(route("down", "GET", "/*", {ScriptedReply::text(503, "down")}));
  }
  std::string at(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(hosts.port()) + path; }
  FeatureFlagConfig endpoint(const std::string& path, const std::string& key = "sdk-k") const {
    return FeatureFlagConfig(key, at(path));
  }
  size_t healthRequests() const {
    size_t n = 0;
    for (const auto& e : hosts.journal()) n += e.request.path.ends_with("/healthcheck") ? 1 : 0;
    return n;
  }
  std::shared_ptr<RemoteEndpointSelector> selector(std::shared_ptr<AntiLostConfigCache> cache,
                                                   AntiLostContext context = testContext()) {
    DiscoverySettings settings = context.settings;
    settings.timers = time;
    return std::make_shared<RemoteEndpointSelector>(std::make_shared<AntiLostService>(context), std::move(cache),
                                                    libraryService(), settings);
  }

  BackendStandIn hosts;
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<AntiLostConfigCache> cache = std::make_shared<AntiLostConfigCache>(store);
};

TEST_F(Endpoints, OnlyStatus200IsHealthy) {
  const auto check = [&](FeatureFlagConfig e) { return waitOrThrow(checkEndpointHealth(e, libraryService(), 1s, 1s)); };
  EXPECT_TRUE(check(endpoint("/ok")));
  EXPECT_TRUE(check(FeatureFlagConfig("sdk-k", at("/ok") + "/")));  // one trailing "/" is dropped
  EXPECT_EQ(hosts.journal().back().request.path, "/ok/healthcheck");
  EXPECT_FALSE(check(endpoint("/empty")));
  EXPECT_EQ(loggedCount("健康检查失败"), 0u);  // a 204 is no failure of the request
  EXPECT_FALSE(check(endpoint("/gone")));
  EXPECT_EQ(loggedCount("[ERROR] [ANTI_LOST] 健康检查失败 (" + at("/gone") + "): HttpClientError [badResponse]"), 1u);

  const size_t before = hosts.journal().size();
  EXPECT_FALSE(check(endpoint("/ok", "")));                      // no key
  EXPECT_FALSE(check(FeatureFlagConfig("sdk-k", "__RANDOM_STRING_0__")));  // no host
  EXPECT_EQ(hosts.journal().size(), before);

  EXPECT_FALSE(check(FeatureFlagConfig("sdk-k", "http://127.0.0.1:9")));
  EXPECT_EQ(loggedCount("[ERROR] [ANTI_LOST] 健康检查失败 (http://127.0.0.1:9): "), 1u);
  // Without a service the platform's own transport serves.
  EXPECT_TRUE(waitOrThrow(checkEndpointHealth(endpoint("/ok"), nullptr, 1s, 1s)));
}

TEST_F(Endpoints, TheCacheReadsBothSpellingsAndOnlyUsableEntries) {
  const struct {
    const char* stored;
    std::optional<std::string> host;
  } cases[] = {
      {R"({"api_key": "sdk-a", "host_url": "https://a.example/"})", "https://a.example"},
      {R"({"apiKey": "sdk-a", "hostURL": "https://a.example", "api_key": "x", "host_url": "https://x"})",
       "https://a.example"},
      {R"({"apiKey": "sdk-a", "hostURL": ""})", std::nullopt},
      {R"({"apiKey": "", "hostURL": "https://a.example"})", std::nullopt},
      {R"({"hostURL": "https://a.example"})", std::nullopt},
      {R"({"apiKey": "sdk-a", "hostURL": 3})", std::nullopt},
      {R"(["sdk-a"])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) {
    store->values[kAntiLostConfigKey] = c.stored;
    const auto loaded = waitOrThrow(cache->load());
    EXPECT_EQ(loaded ? std::optional(loaded->resolvedHostURL()) : std::nullopt, c.host) << c.stored;
  }
  EXPECT_EQ(loggedCount("[INFO] [REMOTE_CONFIG] 读取失败: "), 3u);
  store->values.clear();
  EXPECT_FALSE(waitOrThrow(cache->load()));

  // The template is kept: every load draws its labels anew.
  waitOrThrow(cache->save(FeatureFlagConfig("sdk-a", "https://__RANDOM_STRING_12__.example")));
  EXPECT_EQ(store->values[kAntiLostConfigKey], R"({"apiKey":"sdk-a","hostURL":"https://__RANDOM_STRING_12__.example"})");
  EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 已缓存"));
  EXPECT_NE(waitOrThrow(cache->load())->resolvedHostURL(), waitOrThrow(cache->load())->resolvedHostURL());

  shell::viewerLogBuffer().clear();
  store->refuseWrites = true;
  waitOrThrow(cache->save(FeatureFlagConfig("sdk-b", "https://b.example")));
  EXPECT_EQ(loggedCount("已缓存"), 0u);
  store->throwOnWrite = true;
  waitOrThrow(cache->save(FeatureFlagConfig("sdk-b", "https://b.example")));
  EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 保存失败: store gone"));
}

TEST_F(Endpoints, HealthAttemptsPauseBetweenFailuresOnly) {
  auto s = selector(cache);
  const auto elapsed0 = time->elapsed();
  EXPECT_FALSE(runOnFakeTime(*time, s->checkHealth(endpoint("/down"))));
  EXPECT_EQ(healthRequests(), 3u);
  EXPECT_EQ(time->elapsed() - elapsed0, 800ms);  // two pauses, none after the last
  EXPECT_EQ(loggedCount("[INFO] [REMOTE_CONFIG] 健康检查失败，400ms 后重试"), 2u);

  EXPECT_FALSE(runOnFakeTime(*time, s->checkHealth(endpoint("/down"), 1)));
  EXPECT_EQ(healthRequests(), 4u);
  EXPECT_EQ(time->elapsed() - elapsed0, 800ms);

  // Healthy at the second attempt: one pause.
  hosts.prependRoute(route("flaky", "GET", "/flaky/healthcheck",
                           {ScriptedReply::text(503, ""), ScriptedReply::text(200, "ok")}));
  EXPECT_TRUE(runOnFakeTime(*time, s->checkHealth(endpoint("/flaky"))));
  EXPECT_EQ(time->elapsed() - elapsed0, 1200ms);
}

TEST_F(Endpoints, NothingHealthyAndNoInputsCostsThreeRequestsPerEndpoint) {
  for (const bool withCache : {false, true}) {
    hosts.clearJournal();
    shell::viewerLogBuffer().clear();
    store->values.clear();
    if (withCache) store->values[kAntiLostConfigKey] = FeatureFlagConfig("sdk-c", at("/stale")).toJson().dump();
    const auto elapsed0 = time->elapsed();
    EXPECT_FALSE(runOnFakeTime(*time, selector(cache)->select({}, endpoint("/builtin"))));
    EXPECT_EQ(healthRequests(), withCache ? 6u : 3u);
    EXPECT_EQ(time->elapsed() - elapsed0, withCache ? 1600ms : 800ms);
    EXPECT_EQ(linesTagged("REMOTE_CONFIG").back(), "[INFO] [REMOTE_CONFIG] 防丢服务失败");
    EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 默认地址不可用，启动防丢服务..."));
  }
}

TEST_F(Endpoints, TheCachedEndpointComesFirstThenTheDefault) {
  store->values[kAntiLostConfigKey] = FeatureFlagConfig("sdk-c", at("/cached")).toJson().dump();
  const auto cached = runOnFakeTime(*time, selector(cache)->select({}, endpoint("/ok")));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->apiKey(), "sdk-c");
  EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 使用缓存配置"));
  EXPECT_EQ(healthRequests(), 1u);

  store->values[kAntiLostConfigKey] = FeatureFlagConfig("sdk-c", at("/stale")).toJson().dump();
  const auto builtIn = runOnFakeTime(*time, selector(cache)->select({}, endpoint("/ok", "sdk-builtin")));
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(builtIn->apiKey(), "sdk-builtin");
  EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 使用默认地址"));
  EXPECT_EQ(healthRequests(), 5u);
  // Only discovery writes the cache.
  EXPECT_EQ(store->values[kAntiLostConfigKey], FeatureFlagConfig("sdk-c", at("/stale")).toJson().dump());
}

TEST_F(Endpoints, ADiscoveredEndpointIsCachedInTheCurrentSpellingAndUsedWithoutAnotherCheck) {
  store->values[kAntiLostConfigKey] = R"({"api_key": "sdk-old", "host_url": ")" + at("/stale") + R"("})";
  BackendStandIn origin;
  origin.addRoute(route("answer", "GET", "/answer",
                        {ScriptedReply::text(200, sealedStd(R"({"h": ")" + at("/ok") + R"(", "k": "sdk-new"})"))}));
  const auto found = runOnFakeTime(
      *time, selector(cache)->select({AntiLostInput::fromJson(Json{{"type", "url"}, {"data", {{"url", origin.url("/answer")}}}})},
                                     endpoint("/builtin")));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->apiKey(), "sdk-new");
  EXPECT_EQ(store->values[kAntiLostConfigKey], R"({"apiKey":"sdk-new","hostURL":")" + at("/ok") + R"("})");
  const std::vector<std::string> tail = {"[INFO] [REMOTE_CONFIG] 默认地址不可用，启动防丢服务...",
                                         "[INFO] [REMOTE_CONFIG] 已缓存", "[INFO] [REMOTE_CONFIG] 防丢服务成功"};
  const auto lines = linesTagged("REMOTE_CONFIG");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), tail);
  // Six failed checks of the stale and built-in endpoints, one by discovery.
  EXPECT_EQ(healthRequests(), 7u);
}

}  // namespace
}  // namespace qirvo::services
