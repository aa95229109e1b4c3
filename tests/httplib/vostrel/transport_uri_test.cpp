#include <gtest/gtest.h>

#include "httplib/vostrel/transport/ali_dns_httpdns.h"
#include "httplib/vostrel/transport/dns_transport.h"
#include "httplib/vostrel/transport/https_transport.h"
#include "httplib/vostrel/transport/qc_httpdns.h"
#include "httplib/vostrel/transport/registry.h"

namespace corvel::vostrel::transport {
namespace {

using namespace std::chrono_literals;

class TransportURI : public ::testing::Test {
 protected:
  TransportEnvPtr env = [] {
    auto e = std::make_shared<TransportEnv>();
    e->runtime = std::make_shared<IoRuntime>();
    e->aliDNSHTTPDNSEndpoints = {"127.0.0.1:9"};  // one address: no start-up probe
    return TransportEnvPtr(e);
  }();
  std::unique_ptr<TransportResolverRegistry> registry = NewDefaultTransportResolverRegistry(env);

  std::shared_ptr<dnsTransportResolver> dns(const std::string& uri) {
    auto r = registry->Dispatch(uri);
    EXPECT_TRUE(r) << uri << ": " << r.error().text();
    return r ? std::dynamic_pointer_cast<dnsTransportResolver>(*r) : nullptr;
  }
  std::string error(const std::string& uri) {
    auto r = registry->Dispatch(uri);
    return r ? std::string("<no error>") : r.error().text();
  }
};

TEST_F(TransportURI, DecodesPlainTransports) {
  struct Case {
    const char* uri;
    const char* endpoint;
    Duration timeout;
    size_t pool;
  } cases[] = {
      {"udp://192.0.2.53", "192.0.2.53:53", 2s, 4},
      {"udp://[2001:db8::53]:5353#timeout=500", "[2001:db8::53]:5353", 500ms, 4},
      {"UDP://192.0.2.53#pool-size=0", "192.0.2.53:53", 2s, 4},
      {"udp://192.0.2.53#pool-size=9&timeout=1s&timeout=5s", "192.0.2.53:53", 1s, 9},
      {"udp://192.0.2.53#timeout=", "192.0.2.53:53", 2s, 4},
      {"tcp://192.0.2.53#timeout=1m30s", "192.0.2.53:53", 90s, 0},
      {"tcp://192.0.2.53#timeout=-1s", "192.0.2.53:53", -1s, 0},
      {"dot://192.0.2.53", "192.0.2.53:853", 2s, 0},
      {"tls://192.0.2.53:8853#servername=dns.example", "192.0.2.53:8853", 2s, 0},
  };
  for (const auto& c : cases) {
    auto r = dns(c.uri);
    ASSERT_TRUE(r) << c.uri;
    EXPECT_EQ(r->endpoint(), c.endpoint) << c.uri;
    EXPECT_EQ(r->timeout(), c.timeout) << c.uri;
    EXPECT_EQ(r->pool() ? r->pool()->size() : 0, c.pool) << c.uri;
    EXPECT_EQ(r->Name(), c.uri);
  }
  EXPECT_EQ(dns("dot://192.0.2.53#servername=dns.example")->tlsSettings().serverName, "dns.example");
  EXPECT_EQ(dns("dot://192.0.2.53")->tlsSettings().serverName, "192.0.2.53");
}

TEST_F(TransportURI, ErrorTexts) {
  struct Case {
    const char* uri;
    const char* error;
  } cases[] = {
      {"quic://x", "no transport resolver registered for scheme \"quic\""},
      {"dot://192.0.2.53#insecure-skip-verify=yes",
       "field InsecureSkipVerify: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"ali-dns-httpdns://12345#ak=x", "missing required transport fragment parameter \"secret\""},
      {"ali-dns-httpdns://12345#ak=x&secret=s&protocol=ftp", "field Protocol: unsupported protocol \"ftp\""},
      {"udp://#timeout=1s", "transport URI \"udp://#timeout=1s\" is missing a host"},
      {"udp://192.0.2.53#timeout=soon", "field Timeout: time: invalid duration \"soon\""},
      {"udp://192.0.2.53#a=1;b=2", "parse transport fragment: invalid semicolon separator in query"},
      {"qc-httpdns://192.0.2.9#id=1&key=short", "qc-httpdns key must be exactly 8 bytes for DES"},
      {"qc-httpdns://192.0.2.9#id=1&key=abcdefgh&timeout=1s&insecure-skip-verify=maybe",
       "field InsecureSkipVerify: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.uri), c.error) << c.uri;
  EXPECT_EQ(NewUDPTransportResolver("tcp://192.0.2.53", env).error().text(),
            "udp resolver requires udp:// URI, got \"tcp://192.0.2.53\"");
}

TEST_F(TransportURI, CredentialsAreMasked) {
  auto r = registry->Dispatch("ali-dns-httpdns://12345#ak=k1&secret=s1&timeout=3s");
  ASSERT_TRUE(r) << r.error().text();
  const std::string name = (*r)->Name();
  EXPECT_NE(name.find("ak=k1"), std::string::npos);
  EXPECT_NE(name.find("timeout=3s"), std::string::npos);
  EXPECT_EQ(name.find("s1"), std::string::npos);
  EXPECT_EQ(displayTransportURI("qc-httpdns://h#id=1&key=abcdefgh&x=%"), "qc-httpdns://h#id=1&key=xxxxx&x=%");
  const std::string bad = error("qc-httpdns://h#id=1&key=abcdefgh&secret=topsecret&timeout=zz");
  EXPECT_EQ(bad.find("abcdefgh"), std::string::npos);
  EXPECT_EQ(bad.find("topsecret"), std::string::npos);
}

TEST_F(TransportURI, HTTPEndpoints) {
  auto doh = [&](const std::string& uri) {
    auto r = registry->Dispatch(uri);
    EXPECT_TRUE(r) << r.error().text();
    return std::dynamic_pointer_cast<httpsTransportResolver>(*r)->endpoint();
  };
  EXPECT_EQ(doh("https://dns.example"), "https://dns.example/dns-query");
  EXPECT_EQ(doh("https://dns.example:8443/q?ct=1"), "https://dns.example:8443/q?ct=1");
  EXPECT_EQ(doh("https://[2001:db8::1]#servername=dns.example"), "https://[2001:db8::1]/dns-query");
  auto qc = registry->Dispatch("qc-httpdns://192.0.2.9:8080?extra=1#id=7&key=abcdefgh");
  ASSERT_TRUE(qc);
  EXPECT_EQ(std::dynamic_pointer_cast<qcHTTPDNSResolver>(*qc)->endpoint(), "http://192.0.2.9:8080/d?extra=1");
}

TEST(TransportHelpers, TypeLabelsAndSplitting) {
  EXPECT_EQ(recordTypeLabel(65), "HTTPS");
  EXPECT_EQ(recordTypeLabel(65280), "65280");
  EXPECT_EQ(dnsTypeName(65280).error().text(), "unsupported record type 65280");
  EXPECT_EQ(splitAndTrim(" a, ,b ,", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*parseFragmentDuration("1500"), 1500ms);
  EXPECT_FALSE(parseFragmentDuration("99999999999999999999"));
}

TEST(TransportHelpers, HardCeilingBoundsUnboundedQueries) {
  BoundedContext none(Context::background(), -1s, 50ms);
  ASSERT_TRUE(none.context().deadline());
  BoundedContext own(Context::background(), 2s, 50ms);
  EXPECT_GT(*own.context().deadline() - SteadyClock::now(), 1s);
  const Context caller = Context::withTimeout(Context::background(), 5s);
  BoundedContext callers(caller, -1s, 50ms);
  EXPECT_EQ(callers.context().deadline(), caller.deadline());
}

}  // namespace
}  // namespace corvel::vostrel::transport
