// The EMAS HTTPDNS client against stand-ins of the service on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "httplib/vostrel/httpdns/client.h"
#include "tests/httplib/emas/fake_clock.h"
#include "tests/support/peer_server.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/emas/emas_standin.h"

namespace corvel::httpdns {
namespace {

using qirvo::standins::emas::EmasRecord;
using qirvo::standins::emas::EmasStandin;
using qirvo::standins::emas::EmasStandinOptions;
using test::FakeClock;

const std::string kDataKey = "000102030405060708090a0b0c0d0e0f";

class RecordingLogger final : public Logger {
 public:
  void Printf(std::string_view format, const std::vector<FormatArg>& args) override {
    std::lock_guard lock(m_);
    lines_.push_back(formatText(format, args));
  }
  bool has(const std::string& prefix) const {
    std::lock_guard lock(m_);
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

std::unique_ptr<EmasStandin> standin(const std::string& address, std::vector<std::string> serviceIPs = {}) {
  EmasStandinOptions o;
  o.address = address;
  o.signKey = "sign-secret";
  o.dataKeyHex = kDataKey;
  o.serviceIPs = std::move(serviceIPs);
  auto s = std::make_unique<EmasStandin>(o);
  s->setRecord("api.example.test", EmasRecord{{"192.0.2.10", "not-an-ip", "192.0.2.11"}, {"2001:db8::1"}, 60, 300});
  return s;
}

std::string deadAddress() { return "127.0.0.1:" + std::to_string(qirvo::test::freeLoopbackPort()); }

Config baseConfig(std::shared_ptr<FakeClock> clock) {
  Config c;
  c.AccountID = "139450";
  c.SecretKey = "sign-secret";
  c.Timeout = std::chrono::seconds(2);
  c.BootstrapDomain = deadAddress();
  c.AdditionalServiceIPs = std::vector<std::string>{};
  c.TimeSource = std::move(clock);
  return c;
}

// Waits (briefly, in real time) for background work such as the re-ordering probes.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 400; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

TEST(EmasConfig, ValidateFillsDefaultsAndRefusesBadKeys) {
  Config c;
  EXPECT_EQ(c.Validate().text(), "invalid configuration");
  c.AccountID = "1";
  ASSERT_FALSE(c.Validate());
  EXPECT_EQ(c.Timeout, std::chrono::seconds(5));
  EXPECT_EQ(c.MaxRetries, 0);
  EXPECT_EQ(c.BootstrapIPs.size(), 10u);
  EXPECT_EQ(*c.AdditionalServiceIPs, std::vector<std::string>(c.BootstrapIPs.end() - 4, c.BootstrapIPs.end()));
  EXPECT_EQ(c.HTTPSSNIHost, c.BootstrapIPs.front());
  EXPECT_EQ(c.SignatureExpireTime, std::chrono::seconds(30));
  EXPECT_EQ(c.DataMode, ResolveDataMode::plain);
  EXPECT_FALSE(c.EnableMemoryCache || c.EnablePersistentCache);

  Config persist;
  persist.AccountID = "1";
  persist.EnablePersistentCache = true;
  ASSERT_FALSE(persist.Validate());
  EXPECT_FALSE(persist.EnablePersistentCache);  // not without the memory cache

  struct Case {
    const char* key;
    bool ok;
  } keys[] = {{"000102030405060708090a0b0c0d0e0f", true}, {"000102030405060708090a0b0c0d0e", false},
              {"zz0102030405060708090a0b0c0d0e0f", false}, {"", false}};
  for (const auto& k : keys) {
    Config g;
    g.AccountID = "1";
    g.DataMode = *parseResolveDataMode("aes-gcm");
    g.DataSecretKey = k.key;
    EXPECT_EQ(!g.Validate(), k.ok) << k.key;
  }
}

TEST(EmasConfig, DataModeTexts) {
  EXPECT_EQ(*parseResolveDataMode("  AES-CBC "), ResolveDataMode::aesCbc128);
  EXPECT_EQ(*parseResolveDataMode(""), ResolveDataMode::plain);
  EXPECT_EQ(*parseResolveDataMode("2"), ResolveDataMode::aesGcm128);
  EXPECT_EQ(parseResolveDataMode("gcm").error().text(), "unsupported resolve data mode \"gcm\"");
  EXPECT_EQ(dataModeText(uint8_t{7}), "unknown(7)");
  EXPECT_EQ(dataModeText(ResolveDataMode::aesGcm128), "aes-gcm-128");
}

TEST(EmasServiceIPs, MarksExpireAfterTheCooldown) {
  auto clock = std::make_shared<FakeClock>();
  pool::ServiceIPManager m(clock);
  EXPECT_EQ(m.GetAvailableIP().error().text(), "no service IPs available");
  m.UpdateServiceIPs({"a", "b", "c"});
  EXPECT_EQ(*m.GetAvailableIP(), "a");
  m.MarkIPFailed("a");
  EXPECT_EQ(*m.GetAvailableIP(), "b");
  m.MarkIPFailed("b");
  m.MarkIPFailed("c");
  EXPECT_EQ(*m.GetAvailableIP(), "a");  // all failed: the first anyway
  clock->advance(std::chrono::seconds(299));
  m.MarkIPFailed("a");  // current cleared, "a" fresh again
  clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(*m.GetAvailableIP(), "b");  // b's mark is 301 s old
  clock->advance(std::chrono::seconds(299));
  m.MarkIPFailed("b");
  EXPECT_EQ(*m.GetAvailableIP(), "a");  // a's mark passed 300 s
}

TEST(EmasServiceIPs, OrderingAndMerging) {
  using pool::ServiceIPProbeResult;
  auto s = pool::prioritizedServiceIPState(
      {"a", "b", "c", "d"},
      {{"b", std::chrono::milliseconds(40), 1, {}}, {"a", std::chrono::milliseconds(40), 0, {}},
       {"d", std::chrono::milliseconds(5), 3, {}}},
      {{"c", {}, 2, Error::make("refused")}});
  EXPECT_EQ(s.ordered, (std::vector<std::string>{"d", "a", "b", "c"}));
  EXPECT_EQ(s.failed, std::vector<std::string>{"c"});
  EXPECT_EQ(pool::mergeUniqueServiceIPs({"a", "", "b"}, {"b", "c", "a"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pool::extractServiceIPFromURL("https://[::1]:8/v2/d?x"), "[::1]:8");
  EXPECT_EQ(pool::extractServiceIPFromURL("http://h"), "h");
}

TEST(EmasClient, BootstrapFallsBackToTheDomainAndResolvesInEveryDataMode) {
  auto service = standin("127.0.0.3");
  auto boot = standin("127.0.0.2", {service->hostPort()});
  for (const char* mode : {"plain", "aes-cbc", "aes-gcm"}) {
    SCOPED_TRACE(mode);
    auto clock = std::make_shared<FakeClock>();
    clock->setWall(std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count());
    Config c = baseConfig(clock);
    c.BootstrapIPs = {deadAddress(), deadAddress()};
    c.BootstrapDomain = boot->hostPort();
    c.DataMode = *parseResolveDataMode(mode);
    c.DataSecretKey = kDataKey;
    auto client = NewClient(c);
    ASSERT_TRUE(client) << client.error().text();
    auto r = (*client)->Resolve(Context::background(), "api.example.test");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->IPv4, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
    EXPECT_EQ(r->IPv6, std::vector<std::string>{"2001:db8::1"});
    EXPECT_EQ(r->TTL, std::chrono::seconds(300));  // the larger of the two sets
    EXPECT_EQ(r->ClientIP, "127.0.0.1");
    auto v6 = (*client)->Resolve(Context::background(), "api.example.test", {WithIPv6Only(), WithClientIP("10.1.1.1")});
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->IPv4.empty());
    EXPECT_EQ(v6->ClientIP, "10.1.1.1");
    EXPECT_EQ(service->lastParams().at("q"), "6");
    EXPECT_EQ(service->lastParams().at("cip"), "10.1.1.1");
    EXPECT_EQ(service->lastQuery().find("dn=") != std::string::npos, std::string(mode) == "plain");
    EXPECT_EQ(service->lastQuery().find("enc=") != std::string::npos, std::string(mode) != "plain");
    (*client)->Close();
  }
  EXPECT_EQ(service->rejected(), 0);
  EXPECT_EQ(boot->bootstraps(), 3);
}

TEST(EmasClient, RefusedSignatureAndBadAnswers) {
  auto service = standin("127.0.0.3");
  auto clock = std::make_shared<FakeClock>();  // its wall clock is in 2023: the signature has expired
  service->setNow(std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count());
  Config c = baseConfig(clock);
  c.ForceServiceIP = service->hostPort();
  auto client = *NewClient(c);
  auto r = client->Resolve(Context::background(), "api.example.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "httpdns resolve_single api.example.test: httpdns request_retry_failed: httpdns http_status: HTTP 403: 403 "
            "Forbidden");
  service->setNow(1700000000);
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"code":"Success","data":{}})", "httpdns response code \"Success\""},
      {R"({"code":"success","mode":1,"data":"AAAA"})", "empty data secret key"},
      {R"({"code":"success","data":{"answers":[{"dn":"api.example.test.","v4":{"ips":["1.1.1.1"]}}]}})",
       "service unavailable"},
  };
  for (const auto& k : cases) {
    service->setRawResolveBody(k.body);
    auto bad = client->Resolve(Context::background(), "api.example.test");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "httpdns resolve_single api.example.test: " + k.error);
  }
  EXPECT_EQ(service->bootstraps() + service->probes(), 0);  // forced address: no bootstrap, no probe
  client->Close();
  EXPECT_FALSE(client->Close());
  EXPECT_EQ(client->Resolve(Context::background(), "x.test").error().text(),
            "httpdns client_stopped x.test: service unavailable");
}

TEST(EmasClient, RetriesBackOffAndMarkAddresses) {
  std::vector<std::unique_ptr<EmasStandin>> services;
  std::vector<std::string> ips;
  for (const char* a : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    services.push_back(standin(a));
    services.back()->setResolveStatus(503);
    ips.push_back(services.back()->hostPort());
  }
  auto boot = standin("127.0.0.2", ips);
  auto clock = std::make_shared<FakeClock>();
  clock->setWall(std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count());
  Config c = baseConfig(clock);
  c.BootstrapIPs = {boot->hostPort()};
  c.MaxRetries = 2;
  auto parts = *newClientWithParts(c);
  auto& http = *parts.resolver->httpClient();
  // The re-ordering keeps the equal-latency list order; wait for it to settle.
  ASSERT_TRUE(eventually([&] {
    return boot->bootstraps() == 1 && services[0]->probes() >= 1 && services[1]->probes() >= 1 &&
           services[2]->probes() >= 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the re-ordering applies its answers
  http.serviceIPManager().UpdateServiceIPs(ips);
  auto r = parts.client->Resolve(Context::background(), "api.example.test");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("request_retry_failed: httpdns http_status: HTTP 503: 503 Service Unavailable"),
            std::string::npos);
  EXPECT_EQ(clock->sleeps(), (std::vector<Duration>{std::chrono::seconds(1), std::chrono::seconds(2)}));
  EXPECT_EQ(services[0]->resolves() + services[1]->resolves() + services[2]->resolves(), 3);
  EXPECT_EQ(services[0]->resolves(), 1);
  EXPECT_EQ(services[1]->resolves(), 1);
  // The first two were marked; the last attempt's address was not.
  EXPECT_EQ(*http.serviceIPManager().GetAvailableIP(), ips[2]);

  // A refused first address: the retry reaches the next one and succeeds.
  services[1]->setResolveStatus(0);
  http.serviceIPManager().UpdateServiceIPs({deadAddress(), ips[1]});
  auto ok = parts.client->Resolve(Context::background(), "api.example.test");
  ASSERT_TRUE(ok) << ok.error().text();
  parts.client->Close();
}

TEST(EmasClient, ProbesPutTheFastestAddressFirst) {
  auto slow = standin("127.0.0.7");
  auto fast = standin("127.0.0.8");
  slow->setProbeDelayMs(150);
  const std::string dead = deadAddress();
  auto boot = standin("127.0.0.2", {dead, slow->hostPort(), fast->hostPort()});
  auto clock = std::make_shared<FakeClock>();
  Config c = baseConfig(clock);
  c.BootstrapIPs = {boot->hostPort(), deadAddress()};
  auto parts = *newClientWithParts(c);
  auto& m = parts.resolver->httpClient()->serviceIPManager();
  ASSERT_TRUE(eventually([&] { return m.GetServiceIPs() == std::vector<std::string>{fast->hostPort(), slow->hostPort(), dead}; }));
  EXPECT_EQ(*m.GetAvailableIP(), fast->hostPort());
  parts.client->Close();
}

TEST(EmasClient, FailedBootstrapEverywhere) {
  auto clock = std::make_shared<FakeClock>();
  Config c = baseConfig(clock);
  c.BootstrapIPs = {deadAddress()};
  auto client = *NewClient(c);
  auto r = client->Resolve(Context::background(), "api.example.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "httpdns resolve_single api.example.test: httpdns fetch_service_ips: failed to fetch service IPs from all "
            "bootstrap IPs and domain");
  client->Close();

  // An empty list from the only bootstrap address counts as a failure of it.
  auto empty = standin("127.0.0.2", {});
  auto extra = standin("127.0.0.9");
  extra->setNow(1700000000);
  Config d = baseConfig(clock);
  d.BootstrapIPs = {empty->hostPort()};
  d.AdditionalServiceIPs = std::vector<std::string>{extra->hostPort()};
  auto covered = *NewClient(d);
  EXPECT_TRUE(covered->Resolve(Context::background(), "api.example.test")) << "the further addresses cover it";
  covered->Close();
}

TEST(EmasCache, MemoryCacheNormalisesAndDiskCacheSurvives) {
  auto service = standin("127.0.0.3");
  service->setRecord("zero.test", EmasRecord{{"192.0.2.99"}, {}, 0, 0});
  qirvo::test::TempDir dir;
  auto clock = std::make_shared<FakeClock>();
  service->setNow(1700000000);
  auto logger = std::make_shared<RecordingLogger>();
  Config c = baseConfig(clock);
  c.ForceServiceIP = service->hostPort();
  c.EnableMemoryCache = true;
  c.EnablePersistentCache = true;
  c.UserCacheDir = dir.str();
  c.Logger = logger;
  {
    auto client = *NewClient(c);
    ASSERT_TRUE(client->Resolve(Context::background(), "api.example.test"));
    auto again = client->Resolve(Context::background(), " API.Example.Test. ");
    ASSERT_TRUE(again);
    EXPECT_EQ(service->resolves(), 1);
    EXPECT_TRUE(logger->has("Cache hit for domain:  API.Example.Test. , expired: false"));
    ASSERT_TRUE(client->Resolve(Context::background(), "zero.test"));
    EXPECT_TRUE(logger->has("Invalid TTL 0 for domain zero.test, using default 60s"));
    client->Close();
  }
  const auto file = dir / "alicloud_httpdns/139450/resolve_cache.json";
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(file) && qirvo::test::readFile(file).find("zero.test") != std::string::npos;
  }));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto client = *NewClient(c);
  auto cached = client->Resolve(Context::background(), "api.example.test", {WithClientIP("10.0.0.1")});
  ASSERT_TRUE(cached);
  EXPECT_EQ(service->resolves(), 2);  // from disk, no request
  EXPECT_EQ(cached->ClientIP, "10.0.0.1");
  // Expired and not allowed: a miss.
  clock->advance(std::chrono::seconds(301));
  ASSERT_TRUE(client->Resolve(Context::background(), "api.example.test"));
  EXPECT_EQ(service->resolves(), 3);
  client->Close();
}

TEST(EmasCache, AnAccountIdThatIsNoFileNameTurnsPersistenceOff) {
  qirvo::test::TempDir dir;
  for (const char* id : {"..", ".", "../escape", "a/b", "x y"}) {
    auto logger = std::make_shared<RecordingLogger>();
    Config c = baseConfig(std::make_shared<FakeClock>());
    c.AccountID = id;
    c.ForceServiceIP = deadAddress();
    c.EnableMemoryCache = c.EnablePersistentCache = true;
    c.UserCacheDir = (dir / "base").string();
    c.Logger = logger;
    auto parts = *newClientWithParts(c);
    EXPECT_FALSE(parts.resolver->cacheManager()->persistent()) << id;
    EXPECT_TRUE(logger->has("Failed to get cache directory: account id is not usable as a cache directory name, "
                            "persistent cache disabled"));
    parts.client->Close();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
  EXPECT_FALSE(std::filesystem::exists(dir / "base"));
}

TEST(EmasCache, CachesOffMakeEveryResolveARequest) {
  auto service = standin("127.0.0.3");
  service->setNow(1700000000);
  qirvo::test::TempDir dir;
  Config c = baseConfig(std::make_shared<FakeClock>());
  c.ForceServiceIP = service->hostPort();
  c.UserCacheDir = dir.str();
  auto client = *NewClient(c);
  ASSERT_TRUE(client->Resolve(Context::background(), "api.example.test"));
  ASSERT_TRUE(client->Resolve(Context::background(), "api.example.test"));
  EXPECT_EQ(service->resolves(), 2);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  client->Close();
}

}  // namespace
}  // namespace corvel::httpdns
