// Proxies: the global one and per-request ones, over HTTP (absolute form and
// CONNECT), HTTPS (stunnel in front of tinyproxy) and SOCKS5. Targets behind a
// proxy are names the proxy resolves itself.
#include <gtest/gtest.h>

#include "tests/httplib/support/corvel_library.h"
#include "tests/httplib/support/peers.h"
#include "tests/support/test_ca.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using standins::HttpExchange;
using standins::HttpRequest;
using standins::RoutedHttpServer;

using corvel::Json;

std::string proxyLog(const PeerServer& proxy) {
  try {
    return readFile(proxy.dir() / "tinyproxy.log");
  } catch (...) {
    return {};
  }
}

class Proxies : public ::testing::Test {
 protected:
  CorvelLibrary& lib = CorvelLibrary::testing();
  RoutedHttpServer origin{[](const HttpRequest& req, HttpExchange& r) {
    r.send(RoutedHttpServer::rawResponse(200, req.headers.count("via") ? "via proxy" : "direct"));
  }};
  std::string proxyUrl(const PeerServer& p, const std::string& scheme = "http") {
    return scheme + "://127.0.0.1:" + std::to_string(p.port());
  }
};

TEST_F(Proxies, PerRequestHttpProxyForPlainAndTlsTargets) {
  auto proxy = PeerServer::tinyproxy();
  auto nginx = tlsNginx();
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}, {"proxyUrl", proxyUrl(*proxy)}})["body"], "via proxy");
  // CONNECT: the proxy resolves and reaches the target, TLS is end to end.
  const std::string target = "https://127.0.0.1:" + std::to_string(nginx->port()) + "/proto";
  Json tls = lib.requestJson({{"url", target}, {"proxyUrl", proxyUrl(*proxy)}});
  EXPECT_EQ(tls["body"], "HTTP/2.0") << tls.dump();
  EXPECT_NE(proxyLog(*proxy).find("CONNECT"), std::string::npos) << proxyLog(*proxy);
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}})["body"], "direct");
}

TEST_F(Proxies, TheGlobalProxyIsKeptWhenANewOneDoesNotParse) {
  auto proxy = PeerServer::tinyproxy();
  lib.set_proxy(proxyUrl(*proxy).c_str());
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}})["body"], "via proxy");
  lib.set_proxy("127.0.0.1:1");  // not a URL
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}})["body"], "via proxy");
  lib.set_proxy("");
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}})["body"], "direct");
  lib.set_proxy(nullptr);
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}})["body"], "direct");
}

TEST_F(Proxies, SocksProxiesHandTheNameOver) {
  PeerServer::Options o;
  o.name = "microsocks";
  o.command = {"microsocks", "-i", "127.0.0.1", "-p", "{PORT0}"};
  PeerServer socks(o);
  auto nginx = tlsNginx();
  for (const char* scheme : {"socks5", "socks5h"}) {
    EXPECT_EQ(lib.requestJson({{"url", origin.url()}, {"proxyUrl", proxyUrl(socks, scheme)}})["body"], "direct");
    Json tls = lib.requestJson({{"url", tlsUrl(*nginx, "/proto")}, {"proxyUrl", proxyUrl(socks, scheme)}});
    EXPECT_EQ(tls["body"], "HTTP/2.0") << scheme << tls.dump();
  }
}

TEST_F(Proxies, HttpsProxyIsVerifiedWithTheLibrarysRoots) {
  auto proxy = PeerServer::tinyproxy();
  auto cert = TestCa::instance().issue({"127.0.0.1"});
  PeerServer::Options o;
  o.name = "stunnel";
  o.files["stunnel.conf"] = "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:{PORT0}\nconnect = 127.0.0.1:" +
                            std::to_string(proxy->port()) + "\ncert = " + cert.certPem.string() +
                            "\nkey = " + cert.keyPem.string() + "\n";
  o.command = {"stunnel4", "{DIR}/stunnel.conf"};
  PeerServer tls(o);
  Json r = lib.requestJson({{"url", origin.url()}, {"proxyUrl", proxyUrl(tls, "https")}});
  EXPECT_EQ(r["body"], "via proxy") << r.dump();
}

TEST_F(Proxies, BrokenProxiesFailTheRequest) {
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}, {"proxyUrl", "ftp://127.0.0.1:1"}})["error"],
            "请求失败: proxyconnect: unsupported proxy scheme \"ftp\"");
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}, {"proxyUrl", "10.0.0.1:3128"}})["error"],
            "代理地址无效: invalid URL: syntax error at offset 8");
  Json refused = lib.requestJson({{"url", origin.url()}, {"proxyUrl", "http://127.0.0.1:1"}});
  EXPECT_EQ(refused["error"].get<std::string>().rfind("请求失败: ", 0), 0u);
  EXPECT_TRUE(origin.requests().empty());
}


// Every connection a request makes is named in the library's events: the
// target's host and port, or the proxy's (a name behind a proxy is the proxy's
// to resolve, so it is never a target of ours).
TEST_F(Proxies, EachConnectionTargetIsAnEvent) {
  auto proxy = PeerServer::tinyproxy();
  const auto connects = [&] {
    std::vector<std::string> out;
    const Json status = Json::parse(lib.httpdnsStatus());
    for (const Json& e : status.at("recentEvents")) {
      const std::string msg = e.at("msg").get<std::string>();
      if (msg.rfind("connect ", 0) == 0) out.push_back(msg);
    }
    return out;
  };
  const size_t before = connects().size();
  EXPECT_EQ(lib.requestJson({{"url", origin.url() + "/a"}})["body"], "direct");
  EXPECT_EQ(lib.requestJson({{"url", "http://origin.invalid/b"}, {"proxyUrl", proxyUrl(*proxy)}})["statusCode"].is_number(),
            true);
  const std::vector<std::string> all = connects();
  ASSERT_GE(all.size(), before + 2) << testing::PrintToString(all);
  const std::string originAt = origin.url().substr(origin.url().find("://") + 3);
  EXPECT_EQ(all[all.size() - 2], "connect " + originAt.substr(0, originAt.find('/')));
  EXPECT_EQ(all.back(), "connect 127.0.0.1:" + std::to_string(proxy->port()));
  for (const std::string& c : all) EXPECT_EQ(c.find("origin.invalid"), std::string::npos) << c;
}

}  // namespace
}  // namespace qirvo::test
