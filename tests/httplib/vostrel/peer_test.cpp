// Real servers on loopback: unbound (UDP, TCP, DNS over TLS, local data only, no
// recursion), dnsmasq, and dnsdist serving DNS over HTTPS in front of unbound.
#include <gtest/gtest.h>

#include "httplib/vostrel/transport/registry.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_ca.h"

namespace corvel::vostrel::transport {
namespace {

using qirvo::test::PeerServer;
using qirvo::test::TestCa;

std::unique_ptr<PeerServer> startUnbound() {
  const auto cert = TestCa::instance().issue({"dns.test", "127.0.0.1"});
  PeerServer::Options o;
  o.name = "unbound";
  o.portCount = 2;
  o.readyPorts = {0, 1};
  o.command = {"unbound", "-d", "-c", "{DIR}/unbound.conf"};
  o.files["unbound.conf"] =
      "server:\n"
      "  interface: 127.0.0.1@{PORT0}\n"
      "  interface: 127.0.0.1@{PORT1}\n"
      "  tls-port: {PORT1}\n"
      "  tls-service-pem: \"" + cert.certPem.string() + "\"\n"
      "  tls-service-key: \"" + cert.keyPem.string() + "\"\n"
      "  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n  directory: \"{DIR}\"\n  pidfile: \"\"\n"
      "  use-syslog: no\n  logfile: \"\"\n  do-ip6: no\n  verbosity: 0\n"
      "  access-control: 127.0.0.0/8 allow\n"
      "  module-config: \"iterator\"\n"
      "  local-zone: \".\" refuse\n"
      "  local-zone: \"example.test.\" static\n"
      "  local-data: \"vpn.example.test. 300 IN A 192.0.2.10\"\n"
      "  local-data: \"vpn.example.test. 300 IN AAAA 2001:db8::10\"\n"
      "  local-data: 'cfg.example.test. 300 IN TXT \"v=1 hello\"'\n"
      "remote-control:\n  control-enable: no\n";
  return std::make_unique<PeerServer>(o);
}

class Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { unbound = startUnbound().release(); }
  static void TearDownTestSuite() {
    delete unbound;
    unbound = nullptr;
  }
  static PeerServer* unbound;

  TransportEnvPtr env = newTransportEnv(trustStoreFromPem(TestCa::instance().caPemText()));
  std::unique_ptr<TransportResolverRegistry> registry = NewDefaultTransportResolverRegistry(env);

  std::vector<std::string> ask(const std::string& uri, const std::string& host, RecordType type = kTypeA) {
    auto r = registry->Dispatch(uri);
    if (!r) return {"construct: " + r.error().text()};
    auto got = (*r)->ResolveType(Context::background(), host, type);
    if (!got) return {got.error().text()};
    std::vector<std::string> out;
    for (const auto& rec : *got) out.push_back(rec.String());
    return out;
  }
};
PeerServer* Peers::unbound = nullptr;

TEST_F(Peers, UnboundOverUdpTcpAndTls) {
  const std::string plain = "127.0.0.1:" + std::to_string(unbound->port(0));
  const std::string tls = "127.0.0.1:" + std::to_string(unbound->port(1));
  for (const std::string& uri : {"udp://" + plain, "tcp://" + plain, "dot://" + tls + "#servername=dns.test",
                                "tls://" + tls}) {
    EXPECT_EQ(ask(uri, "vpn.example.test"), (std::vector<std::string>{"A: 192.0.2.10 (TTL: 300)"})) << uri;
    EXPECT_EQ(ask(uri, "vpn.example.test", kTypeAAAA), (std::vector<std::string>{"AAAA: 2001:db8::10 (TTL: 300)"}))
        << uri;
    EXPECT_EQ(ask(uri, "nope.example.test"), (std::vector<std::string>{"dns error: NXDOMAIN"})) << uri;
  }
  EXPECT_EQ(ask("udp://" + plain, "cfg.example.test", kTypeTXT),
            (std::vector<std::string>{"TXT: [v=1 hello] (TTL: 300)"}));
  const auto wrongName = ask("dot://" + tls + "#servername=other.test", "vpn.example.test");
  ASSERT_EQ(wrongName.size(), 1u);
  EXPECT_NE(wrongName[0].find("failed to verify certificate"), std::string::npos) << wrongName[0];
  EXPECT_EQ(ask("dot://" + tls + "#servername=other.test&insecure-skip-verify=true", "vpn.example.test"),
            (std::vector<std::string>{"A: 192.0.2.10 (TTL: 300)"}));
}

TEST_F(Peers, DnsmasqOverUdpAndTcp) {
  auto dnsmasq = PeerServer::dnsmasq("local-ttl=60\nhost-record=vpn.example.test,192.0.2.10,2001:db8::10\n");
  const std::string where = "127.0.0.1:" + std::to_string(dnsmasq->port());
  for (const char* scheme : {"udp", "tcp"})
    EXPECT_EQ(ask(std::string(scheme) + "://" + where, "vpn.example.test", kTypeAAAA),
              (std::vector<std::string>{"AAAA: 2001:db8::10 (TTL: 60)"}));
  EXPECT_EQ(ask("udp://" + where, "unknown.test"), (std::vector<std::string>{"dns error: REFUSED"}));
}

TEST_F(Peers, DnsdistOverHttps) {
  const auto cert = TestCa::instance().issue({"dns.test", "127.0.0.1"});
  PeerServer::Options o;
  o.name = "dnsdist";
  o.portCount = 2;
  o.readyPorts = {1};
  o.command = {"dnsdist", "--supervised", "--disable-syslog", "-C", "{DIR}/dnsdist.conf"};
  o.files["dnsdist.conf"] =
      "setSecurityPollSuffix('')\n"
      "setLocal('127.0.0.1:{PORT0}')\n"
      "newServer({address='127.0.0.1:" + std::to_string(unbound->port(0)) + "'})\n"
      "addDOHLocal('127.0.0.1:{PORT1}', '" + cert.certPem.string() + "', '" + cert.keyPem.string() +
      "', '/dns-query')\n";
  PeerServer dnsdist(o);
  const std::string base = "https://127.0.0.1:" + std::to_string(dnsdist.port(1));
  auto doh = registry->Dispatch(base + "#servername=dns.test");
  ASSERT_TRUE(doh) << doh.error().text();
  for (int i = 0; i < 2; ++i) {  // the second goes over the kept connection
    auto got = (*doh)->ResolveType(Context::background(), "vpn.example.test", kTypeA);
    ASSERT_TRUE(got) << got.error().text() << "\n" << dnsdist.output();
    EXPECT_EQ(got->at(0).Value, "192.0.2.10");
  }
  EXPECT_FALSE(std::dynamic_pointer_cast<Closer>(*doh)->Close());
  EXPECT_TRUE((*doh)->ResolveType(Context::background(), "vpn.example.test", kTypeA));  // a new connection
  EXPECT_EQ(ask(base + "/elsewhere#servername=dns.test", "vpn.example.test"),
            (std::vector<std::string>{"doh server returned status 404"}));
  EXPECT_EQ(ask(base + "#servername=dns.test", "nope.example.test"), (std::vector<std::string>{"dns error: NXDOMAIN"}));
}

}  // namespace
}  // namespace corvel::vostrel::transport
