// The remote configuration's start with nothing to go on: no feature cache,
// the built-in endpoint down, and a DNS TXT record (over a stand-in DoH
// resolver) naming the stand-in feature-flag service. The next start finds
// that endpoint in the secure store and needs no discovery.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/services/endpoint/remote_endpoint_selector.h"
#include "app/services/remote_config/app_remote_config_start.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/fake_time.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/antilost/discovery_fixture.h"
#include "tests/app/services/service_fakes.h"
#include "tests/support/async_probe.h"
#include "tests/support/memory_feature_cache_key_store.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/featureflag/feature_flag_standin.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using standins::BackendStandIn;
using standins::FeatureFlagStandIn;
using standins::ScenarioJson;
using namespace std::chrono_literals;
using namespace test;

constexpr const char* kKey = "sdk-found0000000001";

class RemoteConfigDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
    flags.setClient(kKey, {{.features = {{"show_buy_plan", {{"value", false}}}}}});
    const std::string found = R"({"h": ")" + host() + R"(", "k": ")" + kKey + R"("})";
    doh.addRoute(route("doh", "GET", "/resolve", {jsonReply(txtAnswer(sealedStd(found)), "application/dns-json")}));
  }

  // One start of the app's remote configuration as the app assembles it, as
  // far as the first publication.
  std::shared_ptr<RemoteConfig> start() {
    resetRemoteConfigInstanceForTesting();
    AppRemoteConfigSources sources;
    sources.secure = secure;
    sources.cacheKeys = keys;
    sources.service = libraryService();
    sources.featureCacheDirectory = dir.path();
    sources.settings = {.clientKey = kBuiltInKey, .hostTemplate = "http://127.0.0.1:1"};  // nobody listens
    sources.discovery = testSettings();
    const Json discovery = {{"type", "dns_txt"}, {"data", {{"domain", "d.example"}, {"doh_servers", {doh.url("/resolve")}}}}};
    sources.discoveryDefaults = {.defaultsJson = Json::array({discovery}).dump(), .fallbackDomain = "d.example"};
    sources.buildVersion = "1.2.3";
    sources.timers = time;
    sources.clock = time;
    sources.opener = discoveryKeys().opener;
    sources.installationId = []() -> QCoro::Task<std::string> { co_return "i-1"; };
    // The health checks' pauses are on fake time: move it whenever something waits on it.
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [this] {
      if (time->pendingTimerCount() > 0 && time->nextDueIn() < 300s) time->advance(time->nextDueIn());
    });
    pump.start(1);
    auto rc = waitOrThrow(startRemoteConfig(appRemoteConfigStartInputs(std::move(sources)),
                                            [this](const state::RemoteConfigState& s) { published.push_back(s); }));
    return rc;
  }
  void TearDown() override {
    resetRemoteConfigInstanceForTesting();
    shell::setSensitiveEncryptEnabled(wasSealing);
  }

  std::string host() const { return "http://127.0.0.1:" + std::to_string(service.port()); }

  BackendStandIn service;
  FeatureFlagStandIn flags{service};
  BackendStandIn doh;
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<MemoryStore> secure = std::make_shared<MemoryStore>();
  std::shared_ptr<qirvo::test::MemoryKeyStore> keys = std::make_shared<qirvo::test::MemoryKeyStore>();
  qirvo::test::TempDir dir{"rc-discovery"};
  std::vector<state::RemoteConfigState> published;
  bool wasSealing = false;
};

TEST_F(RemoteConfigDiscovery, TheResolverFindsTheServiceAndTheNextStartGoesStraightToIt) {
  {
    const auto rc = start();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].isRemoteSynced);
    EXPECT_FALSE(published[0].hasConnectionFailure);
    EXPECT_FALSE(published[0].showBuyPlan);  // the service's value, not the default
    ASSERT_TRUE(rc->connection());
    EXPECT_EQ(rc->connection()->endpoint.resolvedHostURL(), host());
    EXPECT_EQ(doh.journal().size(), 1u);
    EXPECT_EQ(flags.evaluations(kKey).size(), 1u);
    EXPECT_EQ(secure->values[kAntiLostConfigKey], R"({"apiKey":")" + std::string(kKey) + R"(","hostURL":")" +
                                                      host() + R"("})");
    EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 防丢服务成功"));
  }

  shell::viewerLogBuffer().clear();
  published.clear();
  service.clearJournal();
  const auto rc = start();  // from the feature cache the first start filled, on the cached endpoint
  ASSERT_FALSE(published.empty());
  EXPECT_TRUE(rc->connection()->fromCache);
  EXPECT_EQ(rc->connection()->endpoint.resolvedHostURL(), host());
  // The background connection checks the cached endpoint once and connects to it.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return rc->connection() && !rc->connection()->fromCache; }));
  EXPECT_EQ(rc->connection()->endpoint.resolvedHostURL(), host());
  EXPECT_TRUE(logged("[INFO] [REMOTE_CONFIG] 使用缓存配置"));
  EXPECT_EQ(doh.journal().size(), 1u);  // no second discovery
  EXPECT_EQ(flags.healthChecks().size(), 1u);
}

}  // namespace
}  // namespace qirvo::services
