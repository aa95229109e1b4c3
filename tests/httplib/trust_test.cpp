// The product's build trusts only its built-in roots: a certificate from the test
// CA fails, also when SSL_CERT_FILE points at that CA.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "httplib/client/trust_roots.h"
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

TEST(TrustRoots, ReadInTheBackgroundTheyAreThereOnceAskedFor) {
  std::ifstream file(TestCa::instance().caPem());
  std::stringstream ca;
  ca << file.rdbuf();
  struct Case {
    const char* what;
    std::string pem;
    size_t count;  // 0: none accepted, `onNone` runs
  };
  const size_t builtin = corvel::TrustRoots::fromPem(corvel::builtinRootsPem())->count();
  ASSERT_GT(builtin, 100u);
  const Case cases[] = {
      {"the built-in bundle and one more", std::string(corvel::builtinRootsPem()) + "\n" + ca.str(), builtin + 1},
      {"one certificate, then text that is none", ca.str() + "\n-----BEGIN CERTIFICATE-----\nnot one\n", 1},
      {"no certificate", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n", 0},
      {"nothing", "", 0},
  };
  for (const auto& c : cases) {
    std::atomic<int> none{0};
    const auto roots = corvel::TrustRoots::fromPemInBackground(c.pem, [&] { ++none; });
    EXPECT_EQ(roots->count(), c.count) << c.what;
    if (c.count > 0) EXPECT_NE(roots->store(), nullptr) << c.what;
    EXPECT_EQ(none.load(), c.count == 0 ? 1 : 0) << c.what;
  }
}

}  // namespace
}  // namespace qirvo::test
