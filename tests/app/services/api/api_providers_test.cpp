// The backend service providers: the start-up service and what needs it, the
// user agent text.
#include <gtest/gtest.h>

#include "app/services/api/api_providers.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::services {
namespace {

TEST(BackendProviders, WithoutTheStartupServiceTheServiceAndTheApiClientFailWithOneText) {
  state::ProviderContainer container({shell::platformInfoProvider.overrideWithValue({shell::fallbackPackageInfo()})});
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      container.read(startupVuvaDarServiceProvider);
      ADD_FAILURE() << "no failure";
    } catch (const state::StateError& e) {
      EXPECT_STREQ(e.what(), kStartupVuvaDarServiceMissing);
    }
    try {
      container.read(apiClientProvider);
      ADD_FAILURE() << "no failure";
    } catch (const state::StateError& e) {
      EXPECT_STREQ(e.what(), kStartupVuvaDarServiceMissing);
    }
  }
}

TEST(BackendProviders, TheApiClientIsOnePerContainerWithTheAppUserAgent) {
  shell::PackageInfo package = shell::fallbackPackageInfo();
  package.version = "1.2.3";
  auto service = std::make_shared<VuvaDarService>([](auto, auto&, auto&) {});
  state::ProviderContainer container({shell::platformInfoProvider.overrideWithValue({package}),
                                      startupVuvaDarServiceOverride(service)});
  EXPECT_EQ(container.read(appUserAgentProvider), "QirvoVPN/1.2.3");
  EXPECT_EQ(container.read(startupVuvaDarServiceProvider), service);
  const auto api = container.read(apiClientProvider);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->userAgent(), "QirvoVPN/1.2.3");
  EXPECT_EQ(container.read(apiClientProvider), api);
  EXPECT_EQ(appUserAgent(shell::fallbackPackageInfo()), "QirvoVPN/0.17.5");
}

}  // namespace
}  // namespace qirvo::services
