// The dev and test builds read the test seams: each built-in outside endpoint
// and each file location takes the value its variable gives.
#include "app/shell/settings/test_seams.h"

#include <gtest/gtest.h>

#include "app/services/endpoint/discovery_settings.h"
#include "app/services/models/site_config.h"
#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/services/crash/crash_reporter.h"

namespace qirvo {
namespace {

class ScopedSeam {
 public:
  ScopedSeam(const char* name, const char* value) : name_(name) { qputenv(name, value); }
  ~ScopedSeam() { qunsetenv(name_); }

 private:
  const char* name_;
};

TEST(TestSeamsTest, SetAndNotEmptyOnly) {
  EXPECT_TRUE(platform::testSeamsEnabled());
  ScopedSeam seam("QIRVO_SEAM_PROBE", "x");
  EXPECT_EQ(platform::testSeam("QIRVO_SEAM_PROBE"), QStringLiteral("x"));
  ScopedSeam empty("QIRVO_SEAM_PROBE_EMPTY", "");
  EXPECT_EQ(platform::testSeam("QIRVO_SEAM_PROBE_EMPTY"), std::nullopt);
  EXPECT_EQ(platform::testSeam("QIRVO_SEAM_PROBE_UNSET"), std::nullopt);
}

TEST(TestSeamsTest, EveryBuiltInOutsideEndpointIsASetting) {
  ScopedSeam backend(services::kBackendUrlVariable, "http://127.0.0.1:8080");
  const services::SiteConfig site = services::builtInSiteConfig();
  EXPECT_EQ(site.baseUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(site.inAppBaseUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(site.apiBaseUrl, "http://127.0.0.1:8080/api/v2");
  EXPECT_EQ(site.loginPath, services::kBuiltInLoginPath);

  {
    ScopedSeam inputs(services::kDiscoveryInputsVariable, R"([{"type":"url","data":{"url":"http://127.0.0.1:9/e"}}])");
    const services::AntiLostDefaults discovery = services::AntiLostDefaults::builtIn();
    EXPECT_EQ(discovery.defaultsJson, R"([{"type":"url","data":{"url":"http://127.0.0.1:9/e"}}])");
    EXPECT_EQ(discovery.fallbackDomain.find("qirvo.app"), std::string::npos) << "no built-in domain left";
  }
  {
    ScopedSeam fallback(services::kDiscoveryFallbackVariable, "fallback.invalid");
    const services::AntiLostDefaults discovery = services::AntiLostDefaults::builtIn();
    EXPECT_EQ(discovery.defaultsJson, "[]");
    EXPECT_EQ(discovery.fallbackDomain, "fallback.invalid");
  }

  ScopedSeam doh(services::kPublicDohServersVariable, "http://127.0.0.1:9/resolve, http://[::1]:9/resolve");
  EXPECT_EQ(services::builtInPublicDohServers(),
            (std::vector<std::string>{"http://127.0.0.1:9/resolve", "http://[::1]:9/resolve"}));
  EXPECT_EQ(services::DiscoverySettings{}.publicDohServers, services::builtInPublicDohServers());

  // The DSN is drawn once per process: this is the process's first.
  ScopedSeam dsn(shell::kCrashReportDsnVariable, "http://0123@127.0.0.1:9/2");
  EXPECT_EQ(shell::crashReportDsn(), "http://0123@127.0.0.1:9/2");
}

}  // namespace
}  // namespace qirvo
