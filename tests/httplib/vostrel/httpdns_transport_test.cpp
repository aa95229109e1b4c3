#include <gtest/gtest.h>

#include "httplib/vostrel/transport/ali_dns_httpdns.h"
#include "httplib/vostrel/transport/des_ecb.h"
#include "httplib/vostrel/transport/qc_httpdns.h"
#include "httplib/vostrel/transport/registry.h"
#include "tests/httplib/vostrel/fakes.h"
#include "tests/support/peer_server.h"
#include "tools/standins/httpdns/httpdns_standins.h"

namespace corvel::vostrel::transport {
namespace {

using namespace std::chrono_literals;
using qirvo::standins::AliPublicDnsStandin;
using qirvo::standins::TencentHttpdnsStandin;

constexpr const char* kAliKey = "6068ec392e6a98ace35e90d8810123743d8f515c57778224d5ca0a178c17922e";

class FixedWallClock final : public WallClock {
 public:
  int64_t unixSeconds() const override { return 1700000000; }
};

std::shared_ptr<TransportEnv> testEnv(std::vector<std::string> aliEndpoints) {
  auto e = std::make_shared<TransportEnv>();
  e->runtime = std::make_shared<IoRuntime>();
  e->wallClock = std::make_shared<FixedWallClock>();
  e->aliDNSHTTPDNSEndpoints = std::move(aliEndpoints);
  return e;
}

std::vector<std::string> texts(const Result<Records>& r) {
  std::vector<std::string> out;
  if (!r) return {r.error().text()};
  for (const auto& rec : *r) out.push_back(rec.String());
  return out;
}

TEST(HttpdnsVectors, StandinsAndTransportsAgreeWithTheReference) {
  EXPECT_EQ(qirvo::standins::sha256Hex("12345s11700000000example.testk1"), kAliKey);
  EXPECT_EQ(aliDNSHTTPDNSSHA256Hex("12345s11700000000example.testk1"), kAliKey);

  EXPECT_EQ(qirvo::standins::desEncryptHex("example.test", "abcdefgh"), "fb4d957a539010869d0ec78724095679");
  EXPECT_EQ(qirvo::standins::desEncryptHex("example.", "abcdefgh"), "fb4d957a53901086241bc91e5e55b3d6");
  EXPECT_EQ(qirvo::standins::desEncryptHex("192.0.2.7;192.0.2.8,120", "abcdefgh"),
            "d96fc2a91e1ca79da61e4016770f41ee5f021b984cf277de");
  auto des = DesEcb::create();
  ASSERT_TRUE(des) << des.error().text();
  EXPECT_EQ(*tencentDESEncryptHex(**des, "example.test", "abcdefgh"), "fb4d957a539010869d0ec78724095679");
  EXPECT_EQ(*tencentDESEncryptHex(**des, "example.", "abcdefgh"), "fb4d957a53901086241bc91e5e55b3d6");
  EXPECT_EQ(*tencentDESDecryptHex(**des, "d96fc2a91e1ca79da61e4016770f41ee5f021b984cf277de", "abcdefgh"),
            "192.0.2.7;192.0.2.8,120");
  EXPECT_EQ(tencentDESDecryptHex(**des, "00112233445566778899aabb", "abcdefgh").error().text(),
            "ciphertext length 12 is not a multiple of block size");
  EXPECT_EQ(pkcs5Unpad(std::string("abcdefg\x09", 8), 8).error().text(), "invalid padding length 9");
  EXPECT_EQ(pkcs5Unpad(std::string("abcdef\x01\x02", 8), 8).error().text(), "invalid padding");
}

TEST(AliDNSHTTPDNS, SignedRequestInSortedOrder) {
  auto env = testEnv({"127.0.0.1:9"});
  auto r = NewAliDNSHTTPDNSTransportResolver("ali-dns-httpdns://12345#ak=k1&secret=s1&protocol=http", env);
  ASSERT_TRUE(r) << r.error().text();
  auto* ali = dynamic_cast<aliDNSHTTPDNSResolver*>(r->get());
  EXPECT_EQ(ali->requestURL("127.0.0.1:9", "example.test", "A", "1700000000"),
            std::string("http://127.0.0.1:9/resolve?ak=k1&key=") + kAliKey +
                "&name=example.test&ts=1700000000&type=A&uid=12345");
}

class AliTransport : public ::testing::Test {
 protected:
  AliPublicDnsStandin first{"12345", "k1", "s1"};
  AliPublicDnsStandin second{"12345", "k1", "s1"};
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();

  ResolverPtr make(std::vector<std::string> endpoints = {}) {
    if (endpoints.empty())
      endpoints = {"127.0.0.1:" + std::to_string(first.port()), "127.0.0.1:" + std::to_string(second.port())};
    auto env = testEnv(std::move(endpoints));
    env->clock = clock;
    auto r = NewAliDNSHTTPDNSTransportResolver("ali-dns-httpdns://12345#ak=k1&secret=s1&protocol=HTTP&timeout=500", env);
    EXPECT_TRUE(r) << r.error().text();
    return *r;
  }
  static aliDNSHTTPDNSResolver& ali(const ResolverPtr& r) { return *dynamic_cast<aliDNSHTTPDNSResolver*>(r.get()); }
  Result<Records> ask(const ResolverPtr& r, const std::string& host, RecordType type = kTypeA) {
    return r->ResolveType(Context::background(), host, type);
  }
};

TEST_F(AliTransport, AnswersWithCnameChains) {
  const AliPublicDnsStandin::Answer answer{
      0, {R"({"name":"example.test.","type":5,"TTL":60,"data":"alias.example.test."})",
          R"({"name":"alias.example.test.","type":1,"ttl":30,"data":"192.0.2.7"})"}};
  first.set("example.test", "A", answer);
  second.set("example.test", "A", answer);
  auto r = make();
  EXPECT_EQ(texts(ask(r, "example.test")),
            (std::vector<std::string>{"CNAME: alias.example.test. (TTL: 60)", "A: 192.0.2.7 (TTL: 30)"}));
  EXPECT_EQ(first.badSignatures() + second.badSignatures(), 0);
  EXPECT_EQ(ask(r, "example.test", 65280).error().text(), "unsupported record type 65280");
}

TEST_F(AliTransport, NameLevelAnswersDoNotSetTheAddressAside) {
  first.set("nodata.test", "AAAA", {0, {}});
  second.set("nodata.test", "AAAA", {0, {}});  // whichever address the probe made current
  auto r = make();
  ASSERT_FALSE(ali(r).addresses().WaitUntilInitialized(Context::background()));
  const std::string current = ali(r).addresses().currentIP();
  const int before = first.resolves() + second.resolves();
  // NXDOMAIN (no entry at the stand-in) and an empty answer end the query at once.
  for (int i = 0; i < 3; ++i) {
    auto nx = ask(r, "missing.test");
    ASSERT_FALSE(nx);
    EXPECT_NE(nx.error().text().find("returned status 3"), std::string::npos) << nx.error().text();
    auto nodata = ask(r, "nodata.test", kTypeAAAA);
    ASSERT_FALSE(nodata);
    EXPECT_NE(nodata.error().text().find("returned no records"), std::string::npos);
  }
  EXPECT_EQ(first.resolves() + second.resolves() - before, 6);  // one request each, no second attempt
  EXPECT_EQ(ali(r).addresses().currentIP(), current);
  EXPECT_TRUE(ali(r).addresses().GetAvailableIP());
}

TEST_F(AliTransport, ServiceFailuresMoveToTheNextAddressAndCoolDown) {
  first.set("example.test", "A", {0, {R"({"type":1,"TTL":30,"data":"192.0.2.7"})"}, 503});
  second.set("example.test", "A", {0, {"not json"}});
  const std::string a1 = "127.0.0.1:" + std::to_string(first.port());
  const std::string a2 = "127.0.0.1:" + std::to_string(second.port());
  auto r = make();
  ASSERT_FALSE(ali(r).addresses().WaitUntilInitialized(Context::background()));
  ali(r).addresses().MakeCurrent(a1);
  auto both = ask(r, "example.test");
  ASSERT_FALSE(both);
  const std::string text = both.error().text();
  EXPECT_EQ(text.rfind(a1 + " failed: httpdns server returned status 503: {", 0), 0u) << text;
  EXPECT_NE(text.find("\n" + a2 + " failed: " + a2 + " decode response: "), std::string::npos) << text;
  EXPECT_EQ(ask(r, "example.test").error().text(), "ali-dns-httpdns has no available endpoints");

  // After the cool-down the first address is tried first again, fails, and the
  // second answers within the same query.
  clock->advance(31s);
  second.set("example.test", "A", {0, {R"({"type":1,"TTL":30,"data":"192.0.2.8"})"}});
  EXPECT_EQ(texts(ask(r, "example.test")), (std::vector<std::string>{"A: 192.0.2.8 (TTL: 30)"}));
  EXPECT_EQ(ali(r).addresses().currentIP(), a2);
}

TEST_F(AliTransport, StartupProbePicksAnAnsweringAddress) {
  const uint16_t dead = qirvo::test::freeLoopbackPort();
  auto r = make({"127.0.0.1:" + std::to_string(dead), "127.0.0.1:" + std::to_string(second.port())});
  ASSERT_FALSE(ali(r).addresses().WaitUntilInitialized(Context::background()));
  EXPECT_EQ(ali(r).addresses().currentIP(), "127.0.0.1:" + std::to_string(second.port()));

  // Both probes failing end the start-up too; the first address stays current.
  const uint16_t dead2 = qirvo::test::freeLoopbackPort();
  auto r2 = make({"127.0.0.1:" + std::to_string(dead), "127.0.0.1:" + std::to_string(dead2)});
  ASSERT_FALSE(ali(r2).addresses().WaitUntilInitialized(Context::withTimeout(Context::background(), 2s)));
  EXPECT_EQ(ali(r2).addresses().currentIP(), "127.0.0.1:" + std::to_string(dead));
}

class TencentTransport : public ::testing::Test {
 protected:
  TencentHttpdnsStandin standin{"77", "abcdefgh"};
  std::shared_ptr<TransportEnv> env = testEnv({});
  ResolverPtr make(const std::string& extra = "") {
    auto r = NewQCHTTPDNSTransportResolver(
        "qc-httpdns://127.0.0.1:" + std::to_string(standin.port()) + extra + "#id=77&key=abcdefgh&timeout=500", env);
    EXPECT_TRUE(r) << r.error().text();
    return *r;
  }
};

TEST_F(TencentTransport, QueriesAndAnswers) {
  standin.set("example.test", "a", "192.0.2.7;192.0.2.8,120");
  standin.set("example.test", "aaaa", "2001:db8::7,60|ignored;1.2.3.4,9");
  auto r = make();
  EXPECT_EQ(texts(r->ResolveType(Context::background(), "example.test", kTypeA)),
            (std::vector<std::string>{"A: 192.0.2.7 (TTL: 120)", "A: 192.0.2.8 (TTL: 120)"}));
  EXPECT_EQ(standin.lastQuery(), "alg=des&dn=fb4d957a539010869d0ec78724095679&id=77&ttl=1");
  EXPECT_EQ(texts(r->ResolveType(Context::background(), "example.test", kTypeAAAA)),
            (std::vector<std::string>{"AAAA: 2001:db8::7 (TTL: 60)"}));
  EXPECT_EQ(standin.lastQuery(), "alg=des&dn=fb4d957a539010869d0ec78724095679&id=77&ttl=1&type=aaaa");
  EXPECT_EQ(r->ResolveType(Context::background(), "nothing.test", kTypeA).error().text(), "no records found");
  EXPECT_EQ(r->ResolveType(Context::background(), "example.test", kTypeMX).error().text(),
            "httpdns transport only supports A and AAAA queries, got MX");
  EXPECT_EQ(r->Name().find("abcdefgh"), std::string::npos);

  standin.setRawBody("bad.test", "00112233445566778899aabb");
  EXPECT_EQ(r->ResolveType(Context::background(), "bad.test", kTypeA).error().text(),
            "decrypt response: ciphertext length 12 is not a multiple of block size");
  standin.setRawBody("busy.test", " busy \n", 503);
  EXPECT_EQ(r->ResolveType(Context::background(), "busy.test", kTypeA).error().text(),
            "httpdns server returned status 503: busy");

  auto own = make("/d?zone=1&ttl=9");
  standin.set("example.", "a", "192.0.2.1");
  ASSERT_TRUE(own->ResolveType(Context::background(), "example.", kTypeA));
  EXPECT_EQ(standin.lastQuery(), "alg=des&dn=fb4d957a53901086241bc91e5e55b3d6&id=77&ttl=1&zone=1");
}

TEST(TencentAnswer, ParsingTable) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"192.0.2.7;192.0.2.8,120", {"A: 192.0.2.7 (TTL: 120)", "A: 192.0.2.8 (TTL: 120)"}},
      {"192.0.2.7,1|x,y;z", {"A: 192.0.2.7 (TTL: 1)"}},
      {"192.0.2.7", {"A: 192.0.2.7 (TTL: 0)"}},
      {"192.0.2.7,abc", {"A: 192.0.2.7 (TTL: 0)"}},
      {"192.0.2.7,4294967296", {"A: 192.0.2.7 (TTL: 0)"}},
      {" ; ;x;,5", {"A: x (TTL: 5)"}},
      {"0,120", {"no records found"}},
      {"0", {"no records found"}},
      {"", {"no records found"}},
      {";;,5", {"no records found"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(parseTencentHTTPDNSResponse(c.text, kTypeA)), c.want) << c.text;
}

}  // namespace
}  // namespace corvel::vostrel::transport
