// The ali-emas-httpdns transport: its URI, the client configuration made of it,
// and queries through it against the stand-in.
#include <gtest/gtest.h>

#include "httplib/vostrel/httpdns/ali_emas_transport.h"
#include "tools/standins/emas/emas_standin.h"

namespace corvel::vostrel::transport {
namespace {

using qirvo::standins::emas::EmasRecord;
using qirvo::standins::emas::EmasStandin;

Result<httpdns::Config> configOf(const std::string& uri, AliEMASSettings settings = {}) {
  auto o = decodeAliEMASHTTPDNSURI(uri);
  if (!o) return o.error();
  auto c = buildAliEMASHTTPDNSSDKConfig(*o, settings);
  if (!c) return c.error();
  if (Error e = c->Validate()) return e;
  return c;
}

TEST(AliEmasTransport, UriToClientConfiguration) {
  auto c = configOf("ali-emas-httpdns://139450#sign-key=k");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->EnableHTTPS);
  EXPECT_EQ(c->DataMode, httpdns::ResolveDataMode::plain);
  EXPECT_EQ(c->Timeout, std::chrono::seconds(2));
  EXPECT_EQ(c->MaxRetries, 0);
  EXPECT_EQ(c->BootstrapIPs, httpdns::builtinBootstrapIPs());
  EXPECT_EQ(c->BootstrapDomain, httpdns::builtinBootstrapDomain());
  EXPECT_EQ(c->HTTPSSNIHost, httpdns::builtinSNIHost());
  EXPECT_FALSE(c->EnableMemoryCache || c->AllowExpiredCache || c->EnablePersistentCache);

  AliEMASSettings local;
  local.bootstrapIPs = {"127.0.0.2:1"};
  auto d = configOf("ali-emas-httpdns://139450#sign-key=k&protocol=HTTP&timeout=0&bootstrap=a:1,%20b:2&max-retries=2"
                    "&data-mode=AES-CBC&data-key=000102030405060708090a0b0c0d0e0f&sni=emas.test",
                    local);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_FALSE(d->EnableHTTPS);
  EXPECT_EQ(d->Timeout, std::chrono::seconds(5));  // no bound of the transport's own, the client's default
  EXPECT_EQ(d->BootstrapIPs, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(d->MaxRetries, 2);
  EXPECT_EQ(d->DataMode, httpdns::ResolveDataMode::aesCbc128);
  EXPECT_EQ(d->HTTPSSNIHost, "emas.test");
  EXPECT_EQ(configOf("ali-emas-httpdns://139450#sign-key=k", local)->BootstrapIPs, local.bootstrapIPs);

  EXPECT_EQ(NewAliEMASHTTPDNSTransportResolver("ali-emas-httpdns://139450#sign-key=k&data-mode=aes-gcm", {})
                .error()
                .text(),
            "invalid configuration");
  EXPECT_FALSE(NewAliEMASHTTPDNSTransportResolver("ali-emas-httpdns://139450", {}));
  EXPECT_FALSE(NewAliEMASHTTPDNSTransportResolver("udp://139450#sign-key=k", {}));
}

TEST(AliEmasTransport, ForcedServiceAddresses) {
  EXPECT_EQ(*parseAliEMASForceServiceIP(" [::1]:8053 "), "[::1]:8053");
  EXPECT_EQ(*parseAliEMASForceServiceIP("192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(*parseAliEMASForceServiceIP("   "), "");
  EXPECT_EQ(parseAliEMASForceServiceIP("http://192.0.2.1").error().text(),
            "ali-emas-httpdns force-service-ip must be literal ip[:port], got \"http://192.0.2.1\"");
  EXPECT_EQ(parseAliEMASForceServiceIP("emas.test:80").error().text(),
            "ali-emas-httpdns force-service-ip must be literal ip[:port], got \"emas.test:80\"");
}

TEST(AliEmasTransport, QueriesThroughTheStandin) {
  qirvo::standins::emas::EmasStandinOptions o;
  o.address = "127.0.0.3";
  o.signKey = "sign-secret";
  EmasStandin service(o);
  service.setRecord("v4.test", EmasRecord{{"192.0.2.1", "::ffff:192.0.2.2"}, {}, 0, 0});
  const std::string uri = "ali-emas-httpdns://139450#sign-key=sign-secret&protocol=http&force-service-ip=" +
                          service.hostPort();
  auto r = NewAliEMASHTTPDNSTransportResolver(uri, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)->Name(), "ali-emas-httpdns://139450");
  auto a = (*r)->ResolveType(Context::background(), "v4.test", kTypeA);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, (Records{{kTypeA, "192.0.2.1", 0}, {kTypeA, "192.0.2.2", 0}}));
  EXPECT_EQ(service.lastParams().at("q"), "4");
  EXPECT_EQ((*r)->ResolveType(Context::background(), "v4.test", kTypeAAAA).error().text(), "no records found");
  const int before = service.resolves();
  EXPECT_EQ((*r)->ResolveType(Context::background(), "v4.test", kTypeMX).error().text(),
            "httpdns transport only supports A and AAAA queries, got MX");
  EXPECT_EQ(service.resolves(), before);
  EXPECT_FALSE(closeResolver(*r));
  EXPECT_FALSE(closeResolver(*r));
  EXPECT_EQ((*r)->ResolveType(Context::background(), "v4.test", kTypeA).error().text(),
            "query failed: httpdns client_stopped v4.test: service unavailable");
}

}  // namespace
}  // namespace corvel::vostrel::transport
