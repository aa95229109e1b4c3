// HTTPDNS through the C interface: hosts that only the configured resolver tree
// knows (answered by the EMAS stand-in behind an ali-emas-httpdns transport),
// redirects resolved hop by hop, and proxies whose own name the tree resolves
// while the target's name goes to the proxy unresolved.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/httplib/support/corvel_library.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_ca.h"
#include "tools/standins/emas/emas_standin.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using standins::HttpExchange;
using standins::HttpRequest;
using standins::RoutedHttpServer;

using corvel::Json;
using standins::emas::EmasRecord;
using standins::emas::EmasStandin;

struct Service {
  std::unique_ptr<EmasStandin> resolve, bootstrap;
};

// The stand-ins exist before the library loads: their addresses are its built-in table.
Service& service() {
  static Service s = [] {
    standins::emas::EmasStandinOptions o;
    o.address = "127.0.0.3";
    o.signKey = "sign-secret";
    Service out;
    out.resolve = std::make_unique<EmasStandin>(o);
    o.address = "127.0.0.2";
    o.serviceIPs = {out.resolve->hostPort()};
    out.bootstrap = std::make_unique<EmasStandin>(o);
    for (const char* name : {"api.corvel.test", "other.corvel.test", "proxy.corvel.test", "tls.corvel.test"})
      out.resolve->setRecord(name, EmasRecord{{"127.0.0.1"}, {}, 60, 60});
    out.resolve->setRecord("refuse.corvel.test", EmasRecord{{"127.0.0.9", "127.0.0.1"}, {}, 60, 60});
    return out;
  }();
  return s;
}

// The stand-ins stop with the test program, so their connection threads end and
// take their per-thread OpenSSL state with them.
class StopStandins final : public ::testing::Environment {
 public:
  void TearDown() override {
    service().resolve.reset();
    service().bootstrap.reset();
  }
};
[[maybe_unused]] const auto* const kStopStandins = ::testing::AddGlobalTestEnvironment(new StopStandins);

CorvelLibrary& library() {
  Service& s = service();
  return CorvelLibrary::testing({{"CORVEL_TESTING_EMAS_BOOTSTRAP", s.bootstrap->hostPort()},
                                 {"CORVEL_TESTING_EMAS_ADDITIONAL", ""},
                                 {"CORVEL_TESTING_EMAS_DOMAIN", "127.0.0.1:" + std::to_string(freeLoopbackPort())}});
}

const std::string kConfig = R"({"enabled":true,"version":1,"root":"cache","nodes":[)"
                            R"({"id":"cache","kind":"cache","cache":{"size":64,"max_ttl":"5m"},"child":"emas"},)"
                            R"({"id":"emas","kind":"transport","name":"emas","uri":"ali-emas-httpdns://139450#sign-key=sign-secret&protocol=http"}]})";

class Httpdns : public ::testing::Test {
 protected:
  CorvelLibrary& lib = library();
  RoutedHttpServer origin{[this](const HttpRequest& req, HttpExchange& r) {
    if (req.target == "/hop") {
      r.send(RoutedHttpServer::rawResponse(302, "", {"Location: http://other.corvel.test:" + std::to_string(origin.port()) + "/final"}));
      return;
    }
    r.send(RoutedHttpServer::rawResponse(200, req.headers.count("host") ? req.headers.at("host") : ""));
  }};
  std::string at(const std::string& host, const std::string& path = "/") {
    return "http://" + host + ":" + std::to_string(origin.port()) + path;
  }
  void SetUp() override { ASSERT_EQ(lib.setHttpdnsConfig(kConfig), R"({"ok":true})"); }
  void TearDown() override { lib.setHttpdnsConfig(R"({"enabled":false})"); }
};

TEST_F(Httpdns, AHostOnlyTheTreeKnowsAnswersAndTheStatusShowsTheTree) {
  Json r = lib.requestJson({{"url", at("api.corvel.test")}});
  EXPECT_EQ(r["statusCode"], 200) << r.dump();
  EXPECT_EQ(r["body"], "api.corvel.test:" + std::to_string(origin.port()));
  const Json status = *corvel::parseJson(lib.httpdnsStatus());
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["nodeCount"], 2);
  EXPECT_EQ(status["root"], "cache");
  EXPECT_TRUE(status.contains("configuredAt"));
  EXPECT_EQ(service().resolve->rejected(), 0);

  // Each redirect hop is resolved afresh; a refusing first address falls through.
  Json hop = lib.requestJson({{"url", at("api.corvel.test", "/hop")}});
  EXPECT_EQ(hop["body"], "other.corvel.test:" + std::to_string(origin.port())) << hop.dump();
  Json refuse = lib.requestJson({{"url", at("refuse.corvel.test")}});
  EXPECT_EQ(refuse["statusCode"], 200) << refuse.dump();

  Json unknown = lib.requestJson({{"url", at("unknown.corvel.test")}});
  EXPECT_EQ(unknown["statusCode"], -1);
  EXPECT_NE(unknown["error"].get<std::string>().find("DNS lookup failed for unknown.corvel.test: "), std::string::npos)
      << unknown.dump();
  // IP literals are dialled directly.
  EXPECT_EQ(lib.requestJson({{"url", at("127.0.0.1")}})["statusCode"], 200);

  ASSERT_EQ(lib.setHttpdnsConfig(R"({"enabled":false})"), R"({"ok":true})");
  EXPECT_EQ(lib.requestJson({{"url", at("api.corvel.test")}})["statusCode"], -1);  // the system knows no such name
}

TEST_F(Httpdns, TlsToANameOnlyTheTreeKnows) {
  auto cert = TestCa::instance().issue({"tls.corvel.test"});
  auto nginx = PeerServer::nginx("server {\n  listen 127.0.0.1:{PORT0} ssl;\n  ssl_certificate " + cert.certPem.string() +
                                 ";\n  ssl_certificate_key " + cert.keyPem.string() +
                                 ";\n  location = /who { return 200 \"$host\"; }\n}\n");
  Json r = lib.requestJson({{"url", "https://tls.corvel.test:" + std::to_string(nginx->port()) + "/who"}});
  EXPECT_EQ(r["statusCode"], 200) << r.dump();
  EXPECT_EQ(r["body"], "tls.corvel.test");
}

TEST_F(Httpdns, ThroughAProxyOnlyTheProxysNameIsResolved) {
  auto proxy = PeerServer::tinyproxy();
  const std::string proxyUrl = "http://proxy.corvel.test:" + std::to_string(proxy->port());
  // The target is a name the proxy resolves; the tree does not know it.
  Json r = lib.requestJson({{"url", at("localhost")}, {"proxyUrl", proxyUrl}});
  EXPECT_EQ(r["statusCode"], 200) << r.dump();
  EXPECT_EQ(r["body"], "localhost:" + std::to_string(origin.port()));
  ASSERT_FALSE(origin.requests().empty());
  EXPECT_TRUE(origin.requests().back().headers.count("via"));

  // "localhost" as the proxy's name goes through the tree too, which does not know it.
  Json local = lib.requestJson(
      {{"url", at("api.corvel.test")}, {"proxyUrl", "http://localhost:" + std::to_string(proxy->port())}});
  EXPECT_EQ(local["statusCode"], -1);
  EXPECT_NE(local["error"].get<std::string>().find("DNS lookup failed for localhost: "), std::string::npos)
      << local.dump();
}

}  // namespace
}  // namespace qirvo::test
