// The feature-flag client through the test build of the native library against
// the stand-in feature-flag service: the evaluation it sends, what it reads
// back, the experiment callback, the refused stream, and its sealed cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/services/featureflag/feature_flag_client.h"
#include "app/services/http/vuvadar_client_adapter.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/featureflag/feature_flag_standin.h"
#include "tests/support/memory_feature_cache_key_store.h"

namespace qirvo::services {
namespace {

using namespace std::chrono_literals;
using config::test::waitOrThrow;
using standins::BackendStandIn;
using standins::FeatureFlagStandIn;
using standins::ScenarioJson;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kKey = "sdk-AbCdEfGh1234567";
constexpr const char* kSecret = "acct:SECRET-TOKEN-42";

using qirvo::test::MemoryKeyStore;

ScenarioJson feature(ScenarioJson value) { return ScenarioJson{{"value", std::move(value)}}; }

class FeatureFlagClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<VuvaDarService>(
        waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
  }
  void TearDown() override {
    shell::setSensitiveEncryptEnabled(wasSealing);
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }

  std::shared_ptr<FeatureFlagTransport> network() {
    return std::make_shared<FeatureFlagHttpTransport>(service, [this](VuvaDarLogLevel, const QString& tag, const QString& m) {
      if (tag == FeatureFlagHttpTransport::kLogTag) transportLines.push_back(m);
    });
  }
  FeatureFlagClientOptions options(std::string key = kKey, std::shared_ptr<FeatureFlagTransport> transport = nullptr,
                                   Json attributes = Json{{"installation_id", "i-1"}}) {
    return {.clientKey = std::move(key),
            .hostUrl = "http://127.0.0.1:" + std::to_string(backend.port()),
            .attributes = std::move(attributes),
            .transport = transport ? transport : network(),
            .onFetched = [this](bool ok) { outcomes.push_back(ok); },
            .onExperimentViewed = [this](const FeatureFlagExperiment& e) { experiments.push_back(e); },
            .cacheDirectory = dir.path(),
            .cacheKeys = keys};
  }
  std::shared_ptr<FeatureFlagClient> create(FeatureFlagClientOptions o) {
    return waitOrThrow(FeatureFlagClient::create(std::move(o)));
  }
  std::shared_ptr<FeatureFlagClient> fromCache(std::string key = kKey) {
    return create(options(std::move(key), std::make_shared<CacheOnlyFeatureFlagTransport>()));
  }

  BackendStandIn backend;
  FeatureFlagStandIn flags{backend};
  test::TempDir dir{"ff"};
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<VuvaDarService> service;
  std::vector<bool> outcomes;
  std::vector<FeatureFlagExperiment> experiments;
  std::vector<QString> transportLines;
  bool wasSealing = false;
};

TEST_F(FeatureFlagClientTest, EveryFetchIsOneEvaluationPostWithTheAttributesInTheBody) {
  flags.setClient(kKey, {{.attributes = {{"site_code", "abc"}}, .features = {{"show_buy_plan", feature(false)}}},
                         {.features = {{"show_buy_plan", feature(true)}, {"n", feature(3)}}}});
  const Json attributes = {{"installation_id", "i-1"}, {"site_code", "abc"}, {"user_timezone_offset_min", 540}};
  const auto client = create(options(kKey, nullptr, attributes));
  EXPECT_EQ(client->feature("show_buy_plan"), Json(false));
  EXPECT_EQ(client->feature("n"), std::nullopt);  // the matching rule's features only
  EXPECT_EQ(outcomes, std::vector<bool>{true});

  const auto sent = flags.evaluations(kKey);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.method, "POST");
  EXPECT_EQ(sent[0].request.target, std::string("/api/eval/") + kKey);  // nothing of the attributes in the URL
  EXPECT_EQ(sent[0].request.header("content-type"), "application/json");
  EXPECT_EQ(Json::parse(sent[0].request.body),
            (Json{{"attributes", attributes}, {"forcedFeatures", Json::array()}, {"forcedVariations", Json::object()}}));

  // Another attribute set is evaluated without touching the client's features.
  const auto other = waitOrThrow(client->evaluate(Json{{"installation_id", "i-1"}}));
  EXPECT_EQ(other.at("show_buy_plan").value, Json(true));
  EXPECT_EQ(other.at("n").value, Json(3));
  EXPECT_EQ(client->feature("show_buy_plan"), Json(false));
  EXPECT_EQ(Json::parse(flags.evaluations(kKey).at(1).request.body)["attributes"], (Json{{"installation_id", "i-1"}}));
  EXPECT_EQ(outcomes.size(), 1u);  // an evaluation is no fetch
}

TEST_F(FeatureFlagClientTest, RefusedKeysAndAnswersWithoutFeaturesAreFailedFetches) {
  flags.setClient("sdk-empty", {{.emptyStatus = 200}});
  flags.setClient("sdk-nofeatures", {{.features = ScenarioJson::object()}});
  const auto unknown = create(options("sdk-nobody"));
  EXPECT_TRUE(unknown->features().empty());
  EXPECT_EQ(backend.journalFor(FeatureFlagStandIn::kUnknownKeyRoute).size(), 1u);
  try {
    waitOrThrow(unknown->refresh());
    ADD_FAILURE() << "a refused key refreshed";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::badResponse);
    ASSERT_TRUE(e.response());
    EXPECT_EQ(e.response()->statusCode, 404);
  }
  const auto empty = create(options("sdk-empty"));
  EXPECT_THROW(waitOrThrow(empty->refresh()), std::runtime_error);
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false, false, false}));
  // An answer with an empty feature map is a successful fetch of no features.
  const auto none = create(options("sdk-nofeatures"));
  EXPECT_TRUE(none->features().empty());
  EXPECT_EQ(outcomes.back(), true);
  // No stream is asked for after a failed first fetch.
  EXPECT_EQ(transportLines.size(), 1u);
}

TEST_F(FeatureFlagClientTest, TheExperimentCallbackHearsEachPairOnce) {
  const auto rules = [](const char* variation) {
    return std::vector<FeatureFlagStandIn::Rule>{{.features = {
        {"a", {{"value", 1}, {"experimentKey", "e1"}, {"variationId", variation}}},
        {"b", {{"value", 2}, {"experimentKey", "e1"}, {"variationId", variation}}},
        {"c", {{"value", 3}, {"experimentKey", "e2"}, {"variationId", 1}}},  // a number reads as its text
        {"d", {{"value", 4}, {"experimentKey", "e3"}}},                       // no variation: no experiment
    }}};
  };
  flags.setClient(kKey, rules("0"));
  const auto client = create(options());
  EXPECT_TRUE(experiments.empty());  // fetching tells nothing; reading does
  for (const char* key : {"a", "a", "b", "c", "c", "d"}) client->feature(key);
  ASSERT_EQ(experiments.size(), 2u);
  EXPECT_EQ(experiments[0].featureKey, "a");
  EXPECT_EQ(experiments[0].experimentKey, "e1");
  EXPECT_EQ(experiments[0].variationId, "0");
  EXPECT_EQ(experiments[1].experimentKey, "e2");
  EXPECT_EQ(experiments[1].variationId, "1");

  flags.setClient(kKey, rules("1"));
  waitOrThrow(client->refresh());
  client->feature("a");
  client->feature("c");
  ASSERT_EQ(experiments.size(), 3u);
  EXPECT_EQ(experiments[2].variationId, "1");
}

TEST_F(FeatureFlagClientTest, TheStreamIsAskedForOnceAndRefusedAndPollingGoesOn) {
  flags.setClient(kKey, {{.features = {{"x", feature(1)}}}});
  const auto client = create(options());
  EXPECT_FALSE(client->streaming());
  EXPECT_EQ(transportLines, std::vector<QString>{QStringLiteral("SSE not supported, will use polling")});
  flags.setClient(kKey, {{.features = {{"x", feature(2)}}}});
  waitOrThrow(client->refresh());
  waitOrThrow(client->refresh());
  EXPECT_EQ(client->feature("x"), Json(2));
  EXPECT_EQ(flags.evaluations(kKey).size(), 3u);
  EXPECT_EQ(transportLines.size(), 1u);
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true}));

  // Every feature request through the library carries the transport's 8 s to
  // connect and 8 s to receive: a whole-request limit of 16 s.
  const FeatureFlagHttpTransport transport(service);
  const HttpRequestOptions merged = transport.client().merge({.method = "POST", .uri = client->evaluationUrl()});
  EXPECT_EQ(VuvaDarClientAdapter::toLibraryRequest(merged, std::nullopt, "id").timeoutSeconds, 16);

  try {
    waitOrThrow(network()->openStream(QUrl("http://127.0.0.1:1/s")));
    ADD_FAILURE() << "the stream opened";
  } catch (const FeatureFlagStreamRefused& e) {
    EXPECT_STREQ(e.what(), "SSE not supported in VuvaDar mode");
    EXPECT_FALSE(e.stackTrace().isEmpty());
  }
}

TEST_F(FeatureFlagClientTest, TheCacheBelongsToTheClientKeyAndShowsNothingOfTheFeatures) {
  const ScenarioJson httpdns = {{"enabled", true}, {"servers", std::string("ali-emas-httpdns://") + kSecret + "@h"}};
  flags.setClient(kKey, {{.features = {{"httpdns_config", feature(httpdns)}, {"show_buy_plan", feature(false)}}}});
  const auto online = create(options());
  ASSERT_EQ(online->features().size(), 2u);

  const auto file = FeatureCache::fileFor(dir.path(), kKey);
  const std::string bytes = test::readFile(file);
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
  EXPECT_EQ(bytes.find("httpdns"), std::string::npos);
  EXPECT_EQ(bytes.find("show_buy_plan"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(file.filename().string().find(kKey), std::string::npos);
  EXPECT_EQ(keys->writes, 1);

  // Another host (a new random label) with the same key finds the features,
  // without a request; another key finds none.
  const size_t requests = backend.journal().size();
  auto o = options(kKey, std::make_shared<CacheOnlyFeatureFlagTransport>());
  o.hostUrl = "http://localhost:" + std::to_string(backend.port());
  const auto cached = create(std::move(o));
  EXPECT_EQ(cached->features(), online->features());
  EXPECT_EQ(backend.journal().size(), requests);
  EXPECT_TRUE(fromCache("sdk-other")->features().empty());

  // A failed fetch keeps what the cache gave.
  flags.removeClient(kKey);
  outcomes.clear();
  EXPECT_FALSE(fromCache()->features().empty());
  const auto offline = create(options());
  EXPECT_EQ(offline->features(), online->features());
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_EQ(keys->writes, 1);  // one key for the cache's whole life
}

TEST_F(FeatureFlagClientTest, ACacheFileThatDoesNotOpenIsNoCache) {
  flags.setClient(kKey, {{.features = {{"show_buy_plan", feature(false)}}}});
  create(options());
  const auto file = FeatureCache::fileFor(dir.path(), kKey);
  const std::string good = test::readFile(file);
  const std::optional<std::string> goodKey = keys->value;
  ASSERT_FALSE(fromCache()->features().empty());

  struct Row {
    const char* what;
    std::function<void()> spoil;
  };
  const std::vector<Row> rows = {
      {"a flipped byte", [&] { std::string b = good; b[b.size() / 2] ^= 1; test::writeFile(file, b); }},
      {"cut short", [&] { test::writeFile(file, good.substr(0, good.size() - 1)); }},
      {"only the header", [&] { test::writeFile(file, good.substr(0, 4)); }},
      {"no header", [&] { test::writeFile(file, "{\"show_buy_plan\":{\"value\":false}}"); }},
      {"the sealing key lost", [&] { keys->value.reset(); }},
      {"another sealing key", [&] { keys->value = QByteArray(32, 'k').toBase64().toStdString(); }},
      {"a sealing key that is no key", [&] { keys->value = "short"; }},
      {"another client key's file", [&] {
         std::filesystem::create_directories(FeatureCache::fileFor(dir.path(), "sdk-other").parent_path());
         std::filesystem::copy_file(file, FeatureCache::fileFor(dir.path(), "sdk-other"),
                                    std::filesystem::copy_options::overwrite_existing);
         test::writeFile(file, "");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::writeFile(file, good);
    keys->value = goodKey;
    row.spoil();
    EXPECT_TRUE(fromCache()->features().empty());
    EXPECT_TRUE(fromCache("sdk-other")->features().empty());
  }
  // The next fetch writes a cache that opens again.
  keys->value = goodKey;
  create(options());
  EXPECT_EQ(fromCache()->feature("show_buy_plan"), Json(false));
}

}  // namespace
}  // namespace qirvo::services
