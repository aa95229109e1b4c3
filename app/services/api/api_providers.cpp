#include "app/services/api/api_providers.h"

#include "app/shell/startup/platform_info.h"
#include "app/state/provider/state_error.h"

namespace qirvo::services {

const state::Provider<std::shared_ptr<VuvaDarService>> startupVuvaDarServiceProvider{
    "startupVuvaDarServiceProvider",
    [](state::Ref&) -> std::shared_ptr<VuvaDarService> { throw state::StateError(kStartupVuvaDarServiceMissing); },
    state::Lifetime::keepAlive};

state::Override startupVuvaDarServiceOverride(const std::shared_ptr<shell::VuvaDarService>& service) {
  auto ours = std::dynamic_pointer_cast<VuvaDarService>(service);
  if (!ours) throw std::logic_error("the start-up context's library service is not the backend services' own");
  return startupVuvaDarServiceProvider.overrideWithValue(std::move(ours));
}

QString appUserAgent(const shell::PackageInfo& package) { return "QirvoVPN/" + package.version; }

const state::Provider<QString> appUserAgentProvider{
    "appUserAgentProvider",
    [](state::Ref& ref) {
      return appUserAgent(
          ref.watch(shell::platformInfoProvider.select([](const shell::PlatformInfo& p) { return p.packageInfo; })));
    },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<ApiClient>> apiClientProvider{
    "apiClientProvider",
    [](state::Ref& ref) {
      QString userAgent = ref.read(appUserAgentProvider);
      return std::make_shared<ApiClient>(std::weak_ptr<VuvaDarService>(ref.read(startupVuvaDarServiceProvider)),
                                         std::move(userAgent));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
