// The product's build trusts only its built-in roots: a certificate from the test
// CA fails, also when SSL_CERT_FILE points at that CA.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/httplib/support/corvel_library.h"
#include "tests/httplib/support/peers.h"
#include "tests/support/test_ca.h"

namespace qirvo::test {
namespace {

TEST(TrustRoots, TheProductIgnoresTheSystemsAndTheEnvironmentsRoots) {
  auto nginx = tlsNginx();
  setenv("SSL_CERT_FILE", TestCa::instance().caPem().c_str(), 1);
  setenv("SSL_CERT_DIR", TestCa::instance().dir().c_str(), 1);
  setenv("CURL_CA_BUNDLE", TestCa::instance().caPem().c_str(), 1);
  CorvelLibrary& lib = CorvelLibrary::product();
  EXPECT_EQ(lib.bridge_enabled(), 1);
  const corvel::Json r = lib.requestJson({{"url", tlsUrl(*nginx, "/proto")}});
  EXPECT_EQ(r["statusCode"], -1);
  EXPECT_EQ(r["error"], "请求失败: SSL certificate problem: unable to get local issuer certificate") << r.dump();
  // Not verifying is still possible when a request asks for it.
  EXPECT_EQ(lib.requestJson({{"url", tlsUrl(*nginx, "/proto")}, {"skipVerify", true}})["body"], "HTTP/2.0");
}

}  // namespace
}  // namespace qirvo::test
