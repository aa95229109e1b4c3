// The remote configuration service through the test build of the native
// library against the stand-in feature-flag service, on fake time: what it
// publishes from the cache and from the network, when it refreshes, and which
// late results it drops.
#include <gtest/gtest.h>

#include "app/services/remote_config/remote_config.h"
#include "app/services/remote_config/remote_config_start.h"
#include "app/services/site/site_config_resolver.h"
#include "app/state/provider/provider_container.h"
#include "app/state/provider/state_error.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/featureflag/feature_flag_standin.h"
#include "tests/support/memory_feature_cache_key_store.h"
#include "tests/app/services/service_fakes.h"

namespace qirvo::services {
namespace {

using namespace std::chrono_literals;
using config::test::waitOrThrow;
using qirvo::test::spinUntil;
using standins::BackendStandIn;
using standins::FeatureFlagStandIn;
using standins::ScenarioJson;
using state::RemoteConfigState;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kKey = "sdk-AbCdEfGh1234567";

using qirvo::test::MemoryKeyStore;
using test::MemoryStore;

class ScriptedSelector : public EndpointSelector {
 public:
  QCoro::Task<std::optional<FeatureFlagConfig>> select(records::List<AntiLostInput> inputs, FeatureFlagConfig) override {
    seenInputs.push_back(inputs);
    if (hold) {
      async::Completer<void> held = *hold;
      co_await held.future();
    }
    co_return std::optional<FeatureFlagConfig>(endpoint);  // a copy: the task takes what it returns
  }
  QCoro::Task<bool> checkHealth(FeatureFlagConfig endpoint, int attempts) override {
    healthChecks.push_back({endpoint.resolvedHostURL(), attempts});
    co_return bool(healthy);
  }
  std::optional<FeatureFlagConfig> endpoint;
  std::vector<records::List<AntiLostInput>> seenInputs;
  std::optional<async::Completer<void>> hold;  // select waits for it when set
  bool healthy = true;
  std::vector<std::pair<std::string, int>> healthChecks;
};

ScenarioJson feature(ScenarioJson value) { return ScenarioJson{{"value", std::move(value)}}; }

class RemoteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<VuvaDarService>(
        waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
    serve(false);
  }
  void TearDown() override {
    rc.reset();
    shell::setSensitiveEncryptEnabled(wasSealing);
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  void serve(bool showBuyPlan) { flags.setClient(kKey, {{.features = {{"show_buy_plan", feature(showBuyPlan)}}}}); }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(backend.port()); }

  std::shared_ptr<FeatureFlagClientFactory> factory() {
    return std::make_shared<FeatureFlagClientFactory>(FeatureFlagClientFactory::Options{
        .clientKey = kKey,
        .makeTransport = [this]() -> std::shared_ptr<FeatureFlagTransport> {
          if (noTransport) throw std::runtime_error("no transport");
          return std::make_shared<FeatureFlagHttpTransport>(service, [](auto, auto&, auto&) {});
        },
        .cacheDirectory = dir.path(),
        .cacheKeys = keys,
        .clock = time});
  }
  RemoteConfig::Dependencies deps(std::string defaultHost = "") {
    return {.settings = {.refreshInterval = 300s, .clientKey = kKey, .hostTemplate = defaultHost.empty() ? host() : defaultHost},
            .endpointCache = nullptr,
            .selector = selector,
            .siteConfigResolver = nullptr,
            .factory = factory(),
            .timers = time,
            .siteCodeStore = std::make_shared<SiteCodeStore>(secure)};
  }
  std::shared_ptr<RemoteConfig> make(std::string defaultHost = "") {
    return std::make_shared<RemoteConfig>(deps(std::move(defaultHost)), records::List<AntiLostInput>{},
                                          [this](const RemoteConfigState& s) { published.push_back(s); });
  }
  void start(std::string defaultHost = "") {
    rc = make(std::move(defaultHost));
    waitOrThrow(rc->initialize({.buildVersion = "1.2.3", .installationId = "i-1"}));
  }
  // Fills the cache of the client key with what the stand-in serves now.
  void fillCache() {
    waitOrThrow(factory()->create(Json::object(), FeatureFlagConfig(kKey, host()), nullptr));
  }
  size_t evaluations() const { return flags.evaluations(kKey).size(); }
  // Lets answers already on their way arrive.
  static void settle() { spinUntil([] { return false; }, 100ms); }

  BackendStandIn backend;
  FeatureFlagStandIn flags{backend};
  qirvo::test::TempDir dir{"rc"};
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<ScriptedSelector> selector = std::make_shared<ScriptedSelector>();
  std::shared_ptr<MemoryStore> secure = std::make_shared<MemoryStore>();
  std::shared_ptr<VuvaDarService> service;
  std::shared_ptr<RemoteConfig> rc;
  std::vector<RemoteConfigState> published;
  bool noTransport = false;
  bool wasSealing = false;
};

TEST_F(RemoteConfigTest, WithNoCacheAndTheServiceDownTheDefaultsArePublishedSyncedWithTheFailure) {
  start("http://127.0.0.1:1");  // nobody listens
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].isRemoteSynced);
  EXPECT_TRUE(published[0].hasConnectionFailure);
  EXPECT_TRUE(published[0].showBuyPlan);
  EXPECT_TRUE(rc->refreshTimerArmed());  // that client keeps trying every 300 s
  ASSERT_EQ(selector->seenInputs.size(), 1u);
}

TEST_F(RemoteConfigTest, WhenNoClientCanBeMadeAStateWithoutOneIsPublished) {
  noTransport = true;
  start();
  ASSERT_EQ(published.size(), 1u);
  auto expected = state::defaultRemoteConfigState();
  expected.isRemoteSynced = true;
  expected.hasConnectionFailure = true;
  expected.siteConfig = published[0].siteConfig;
  EXPECT_EQ(published[0], expected);
  EXPECT_FALSE(rc->connection());
  EXPECT_FALSE(rc->refreshTimerArmed());
}

TEST_F(RemoteConfigTest, ACacheStartPublishesAtOnceWithoutATimerAndTheNetworkReplacesIt) {
  fillCache();  // show_buy_plan false
  // The network answers late, so the start is seen before the replacement.
  flags.setClient(kKey, {{.features = {{"show_buy_plan", feature(true)}}, .delay = 500ms}});
  selector->endpoint = FeatureFlagConfig(kKey, host());
  const size_t before = evaluations();
  start();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].showBuyPlan);
  EXPECT_FALSE(published[0].hasConnectionFailure);
  ASSERT_TRUE(rc->connection());
  EXPECT_TRUE(rc->connection()->fromCache);
  EXPECT_FALSE(rc->refreshTimerArmed());

  ASSERT_TRUE(spinUntil([&] { return published.size() == 2; }));
  EXPECT_TRUE(published[1].showBuyPlan);
  EXPECT_FALSE(rc->connection()->fromCache);
  EXPECT_TRUE(rc->refreshTimerArmed());
  EXPECT_EQ(evaluations(), before + 1);
}

TEST_F(RemoteConfigTest, RefreshesPublishOnlyChangesAndRefreshIfDueWaitsTheFullPeriod) {
  selector->endpoint = FeatureFlagConfig(kKey, host());
  start();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(evaluations(), 1u);

  // The timer's refresh with the same features publishes nothing.
  time->advance(300s);
  ASSERT_TRUE(spinUntil([&] { return evaluations() == 2; }));
  settle();
  EXPECT_EQ(published.size(), 1u);

  // A changed feature publishes once.
  EXPECT_FALSE(published[0].showBuyPlan);
  serve(true);
  time->advance(300s);
  ASSERT_TRUE(spinUntil([&] { return published.size() == 2; }));
  EXPECT_TRUE(published[1].showBuyPlan);
  settle();
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(evaluations(), 3u);

  // Restart the period a while after the last refresh, so that only
  // refreshIfDue can refresh at the 300 s mark.
  time->advance(100s);
  rc->scheduleRefresh();
  time->advance(199s);
  rc->refreshIfDue();  // 299 s since the last refresh
  ASSERT_FALSE(spinUntil([&] { return evaluations() > 3; }, 200ms));
  time->advance(1s);
  rc->refreshIfDue();  // 300 s
  ASSERT_TRUE(spinUntil([&] { return evaluations() == 4; }));
  // ... and the period starts again from here.
  time->advance(299s);
  ASSERT_FALSE(spinUntil([&] { return evaluations() > 4; }, 200ms));
  time->advance(1s);
  ASSERT_TRUE(spinUntil([&] { return evaluations() == 5; }));
}

TEST_F(RemoteConfigTest, ACacheConnectionIsNeverRefreshed) {
  fillCache();
  rc = make();
  auto cached = waitOrThrow(factory()->createFromCache(Json::object(), FeatureFlagConfig(kKey, host())));
  ASSERT_TRUE(cached);
  ASSERT_TRUE(rc->applyConnection(std::move(*cached), FeatureFlagAttributes{}, rc->initGeneration(), false));
  const size_t before = evaluations();
  time->advance(900s);
  rc->refreshIfDue();
  waitOrThrow(rc->refresh());
  ASSERT_FALSE(spinUntil([&] { return evaluations() > before; }, 200ms));
  EXPECT_FALSE(rc->refreshTimerArmed());
}

TEST_F(RemoteConfigTest, OutcomesOfAReplacedClientAndStaleGenerationsChangeNothing) {
  selector->endpoint = FeatureFlagConfig(kKey, host());
  start();
  const auto first = rc->connection()->client;
  auto second = waitOrThrow(factory()->create(Json::object(), FeatureFlagConfig(kKey, host()),
                                              [this](const FeatureFlagClient* c, bool ok) { rc->onRefreshResult(c, ok); }));
  // A result of an earlier initialisation is refused.
  EXPECT_FALSE(rc->applyConnection(second, FeatureFlagAttributes{}, rc->initGeneration() - 1, false));
  ASSERT_TRUE(rc->applyConnection(std::move(second), FeatureFlagAttributes{}, rc->initGeneration(), false));
  const size_t count = published.size();

  flags.removeClient(kKey);  // the old client's next fetch fails
  EXPECT_THROW(waitOrThrow(first->refresh()), std::exception);
  rc->onRefreshResult(first.get(), false);
  EXPECT_EQ(published.size(), count);
  EXPECT_FALSE(published.back().hasConnectionFailure);

  // The live client's failure is published.
  waitOrThrow(rc->refresh());
  ASSERT_EQ(published.size(), count + 1);
  EXPECT_TRUE(published.back().hasConnectionFailure);
}

TEST_F(RemoteConfigTest, TheStartLoadsItsInputsAppliesHttpdnsBeforeAnyRequestAndMakesOneInstance) {
  resetRemoteConfigInstanceForTesting();
  std::vector<std::string> steps;
  size_t evaluationsAtColdStart = 99;
  const auto inputs = [&] {
    RemoteConfigStartInputs in;
    in.platform = {[] { return std::string("14.0"); }, [] { return std::string("JP"); },
                   [] { return std::pair<std::string, int>{"JST", 540}; }};
    in.buildVersion = "1.2.3";
    in.buildNumber = "45";
    in.installationId = [&steps]() -> QCoro::Task<std::string> {
      steps.push_back("installation id");
      co_return "i-9";
    };
    in.storedSiteCode = [&steps]() -> QCoro::Task<std::string> {
      steps.push_back("site code");
      co_return " abc ";
    };
    in.discoveryInputs = std::make_shared<AntiLostInputsRepository>(
        std::make_shared<AntiLostInputsStore>(std::make_shared<MemoryStore>()));
    in.httpdnsColdStart = [&]() -> QCoro::Task<void> {
      steps.push_back("httpdns");
      evaluationsAtColdStart = evaluations();
      co_return;
    };
    in.dependencies = {.settings = {.refreshInterval = 300s, .clientKey = kKey, .hostTemplate = host()},
                       .endpointCache = nullptr,
                       .selector = selector,
                       .siteConfigResolver = nullptr,
                       .factory = factory(),
                       .timers = time};
    return in;
  };
  selector->endpoint = FeatureFlagConfig(kKey, host());
  const auto first = waitOrThrow(startRemoteConfig(inputs(), [this](const RemoteConfigState& s) { published.push_back(s); }));
  EXPECT_EQ(steps, (std::vector<std::string>{"installation id", "site code", "httpdns"}));
  EXPECT_EQ(evaluationsAtColdStart, 0u);
  ASSERT_EQ(evaluations(), 1u);
  const Json sent = Json::parse(flags.evaluations(kKey)[0].request.body)["attributes"];
  EXPECT_EQ(sent["site_code"], "abc");
  EXPECT_EQ(sent["installation_id"], "i-9");
  EXPECT_EQ(sent["device_type"], "macos");
  EXPECT_EQ(sent["device_version"], "14.0");
  EXPECT_EQ(sent["user_country"], "JP");
  EXPECT_EQ(sent["user_timezone_offset_min"], 540);
  ASSERT_EQ(selector->seenInputs.size(), 1u);
  EXPECT_EQ(selector->seenInputs[0].size(), 2u);  // the built-in inputs, none being stored
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].siteCode, "abc");

  const auto second = waitOrThrow(startRemoteConfig(inputs(), nullptr));
  EXPECT_EQ(second, first);
  EXPECT_EQ(currentRemoteConfig(), first);
  resetRemoteConfigInstanceForTesting();
}

// Site codes the stand-in knows: its rule for each sets "site_validation".
class SiteCodeTest : public RemoteConfigTest {
 protected:
  void SetUp() override {
    RemoteConfigTest::SetUp();
    const auto rule = [](const char* code, ScenarioJson validation, std::chrono::milliseconds delay = 0ms) {
      return FeatureFlagStandIn::Rule{.attributes = {{"site_code", code}},
                                      .features = {{"site_validation", feature(std::move(validation))},
                                                   {"show_buy_plan", feature(true)}},
                                      .delay = delay};
    };
    flags.setClient(kKey, {rule("good", "Valid"), rule("yes", "yes"), rule("bad", "invalid"),
                           rule("slow", true, 300ms), {.features = {{"show_buy_plan", feature(false)}}}});
    selector->endpoint = FeatureFlagConfig(kKey, host());
  }
  std::optional<std::string> stored() const {
    const auto it = secure->values.find(kSiteCodeKey);
    return it == secure->values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

TEST_F(SiteCodeTest, EachOutcomeSetsTheFailureFlagAndOnlyAnAcceptedCodeIsAppliedAndStored) {
  {
    rc = make();  // not initialised: nothing is asked
    EXPECT_FALSE(waitOrThrow(rc->updateSiteCode("good")));
    EXPECT_EQ(evaluations(), 0u);
    EXPECT_TRUE(selector->healthChecks.empty());
  }
  start();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published.back().hasConnectionFailure);
  struct Row {
    const char* code;
    bool healthy;
    bool accepted;
    std::optional<bool> failure;  // none: no request at all
  };
  // Each row flips the flag, so every change is seen.
  const Row rows[] = {
      {" \t ", true, false, std::nullopt},  // blanks: nothing sent
      {"yes", true, false, true},           // no answer that reads as a truth
      {"bad", true, false, false},          // refused by the service
      {"good", false, false, true},         // endpoint unhealthy: never evaluated
      {" good ", true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    selector->healthy = row.healthy;
    const size_t checksBefore = selector->healthChecks.size();
    const size_t evaluationsBefore = evaluations();
    EXPECT_EQ(waitOrThrow(rc->updateSiteCode(row.code)), row.accepted);
    if (!row.failure) {
      EXPECT_EQ(selector->healthChecks.size(), checksBefore);
      EXPECT_EQ(evaluations(), evaluationsBefore);
      continue;
    }
    ASSERT_EQ(selector->healthChecks.size(), checksBefore + 1);
    EXPECT_EQ(selector->healthChecks.back(), std::make_pair(host(), 1));  // one attempt, the live endpoint
    // The validation, then for an accepted code the new connection's first fetch.
    EXPECT_EQ(evaluations(), evaluationsBefore + (row.healthy ? 1 : 0) + (row.accepted ? 1 : 0));
    EXPECT_EQ(published.back().hasConnectionFailure, *row.failure);
    EXPECT_EQ(published.back().siteCode, row.accepted ? "good" : "");
    EXPECT_EQ(stored(), row.accepted ? std::optional<std::string>("good") : std::nullopt);
  }
  const Json sent = Json::parse(flags.evaluations(kKey).back().request.body)["attributes"];
  EXPECT_EQ(sent["site_code"], "good");
  EXPECT_EQ(sent["installation_id"], "i-1");
  EXPECT_EQ(rc->connection()->attributes["site_code"], "good");
  EXPECT_TRUE(published.back().showBuyPlan);  // the new site's features
  EXPECT_TRUE(rc->refreshTimerArmed());
}

TEST_F(SiteCodeTest, OfTwoQuickUpdatesOnlyTheLaterOneCounts) {
  start();
  auto first = rc->updateSiteCode("slow");  // its validation answers after 300 ms
  auto second = rc->updateSiteCode("good");
  EXPECT_TRUE(waitOrThrow(std::move(second)));
  EXPECT_FALSE(waitOrThrow(std::move(first)));
  EXPECT_EQ(stored(), "good");
  EXPECT_EQ(secure->writes, 1);
  EXPECT_EQ(published.back().siteCode, "good");
  EXPECT_EQ(rc->connection()->attributes["site_code"], "good");
}

TEST_F(SiteCodeTest, AnAcceptedCodeDropsTheInitialisationStillRunning) {
  fillCache();
  selector->hold = async::Completer<void>();
  start();  // from the cache; the network initialisation waits in the selector
  ASSERT_TRUE(rc->connection()->fromCache);
  EXPECT_TRUE(waitOrThrow(rc->updateSiteCode("good")));
  const size_t after = evaluations();
  selector->hold->complete();
  ASSERT_TRUE(spinUntil([&] { return evaluations() == after + 1; }));  // the old initialisation's fetch
  settle();
  EXPECT_EQ(rc->connection()->attributes["site_code"], "good");
  EXPECT_EQ(published.back().siteCode, "good");
  EXPECT_FALSE(published.back().hasConnectionFailure);
}

TEST_F(SiteCodeTest, TheSetterNeedsTheInstanceAndThenSwitchesIt) {
  resetRemoteConfigInstanceForTesting();
  {
    state::ProviderContainer container;
    try {
      container.read(siteCodeSetterProvider);
      ADD_FAILURE() << "read before the instance exists";
    } catch (const state::StateError& e) {
      EXPECT_NE(std::string(e.what()).find("RemoteConfig 未初始化"), std::string::npos) << e.what();
    }
  }
  rc = remoteConfigInstance(deps(), {}, nullptr);
  waitOrThrow(rc->initialize({.installationId = "i-1"}));
  state::ProviderContainer container;
  const SiteCodeSetter setter = container.read(siteCodeSetterProvider);
  EXPECT_TRUE(waitOrThrow(setter("good")));
  EXPECT_EQ(stored(), "good");
  resetRemoteConfigInstanceForTesting();
}

TEST_F(RemoteConfigTest, RefreshIsDueAfterTheFullPeriodOfSleepAndRunningTogether) {
  selector->endpoint = FeatureFlagConfig(kKey, host());
  start();
  const size_t before = evaluations();
  time->advance(100s);
  time->sleep(199'999ms);  // no timer runs while the machine sleeps
  rc->refreshIfDue();
  settle();
  EXPECT_EQ(evaluations(), before);
  time->sleep(1ms);
  rc->refreshIfDue();
  ASSERT_TRUE(spinUntil([&] { return evaluations() == before + 1; }));
}

TEST(FeatureFlagAttributesTest, TheMapCarriesTheSiteCodeOnlyWhenThereIsOne) {
  FeatureFlagAttributes::Inputs inputs{.buildVersion = "1.2.3", .buildNumber = "45", .installationId = "i",
                                       .siteCode = "  ", .timeZone = "JST", .offsetMinutes = 540,
                                       .distributionChannel = " ", .gitCommitHash = " 0123abcd "};
  const auto a = FeatureFlagAttributes::build(inputs);
  EXPECT_FALSE(a.toMap().contains("site_code"));
  EXPECT_EQ(a.toMap().dump(),
            R"({"build_version":"1.2.3","build_number":"45","device_type":"unknown","device_version":"unknown",)"
            R"("runtime_arch":"amd64","installation_id":"i","user_country":"unknown","user_timezone":"JST",)"
            R"("user_timezone_offset_min":540,"distribution_channel":"","git_commit_hash":"0123abcd",)"
            R"("artifact_target":"macos-amd64"})");
  EXPECT_EQ(a.withSiteCode(" abc ").toMap()["site_code"], "abc");
  EXPECT_FALSE(a.withSiteCode("abc").withSiteCode(" ").toMap().contains("site_code"));

  struct Row {
    const char* region;
    const char* code;
  };
  for (const Row& r : {Row{"BU", "MM"}, Row{"DD", "DE"}, Row{"FX", "FR"}, Row{"TP", "TL"}, Row{"YD", "YE"},
                       Row{"ZR", "CD"}, Row{"JP", "JP"}, Row{"", "unknown"}})
    EXPECT_EQ(canonicalCountryCode(r.region), r.code) << r.region;
}

}  // namespace
}  // namespace qirvo::services
