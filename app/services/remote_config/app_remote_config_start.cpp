#include "app/services/remote_config/app_remote_config_start.h"

#include "app/account/session/installation_id.h"
#include "app/services/antilost/anti_lost_service.h"
#include "app/services/endpoint/remote_endpoint_selector.h"
#include "app/services/featureflag/feature_flag_transport.h"
#include "app/services/site/site_config_resolver.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::services {

RemoteConfigStartInputs appRemoteConfigStartInputs(AppRemoteConfigSources s) {
  if (!s.timers) s.timers = std::make_shared<async::SystemTimerFactory>();
  if (!s.clock) s.clock = std::make_shared<async::SystemClock>();
  if (!s.opener) s.opener = shell::UnsafeBox::current();
  if (!s.discovery.timers) s.discovery.timers = s.timers;

  AntiLostContext context{s.settings.clientKey, s.service, s.opener, s.discovery};
  auto endpointCache = std::make_shared<AntiLostConfigCache>(s.secure);
  auto selector = std::make_shared<RemoteEndpointSelector>(std::make_shared<AntiLostService>(std::move(context)),
                                                           endpointCache, s.service, s.discovery);
  std::shared_ptr<VuvaDarService> service = s.service;
  auto factory = std::make_shared<FeatureFlagClientFactory>(FeatureFlagClientFactory::Options{
      .clientKey = s.settings.clientKey,
      .makeTransport = [service]() -> std::shared_ptr<FeatureFlagTransport> {
        return std::make_shared<FeatureFlagHttpTransport>(std::weak_ptr<VuvaDarService>(service));
      },
      .cacheDirectory = s.featureCacheDirectory,
      .cacheKeys = s.cacheKeys,
      .clock = s.clock});

  RemoteConfigStartInputs in;
  in.platform = std::move(s.platform);
  in.buildVersion = std::move(s.buildVersion);
  in.buildNumber = std::move(s.buildNumber);
  in.installationId = s.installationId ? std::move(s.installationId) : []() -> QCoro::Task<std::string> {
    const QString id = co_await account::processInstallationId().get();
    co_return id.toStdString();
  };
  auto siteCodes = std::make_shared<SiteCodeStore>(s.secure);
  in.storedSiteCode = [siteCodes] { return siteCodes->load(); };
  in.discoveryInputs = std::make_shared<AntiLostInputsRepository>(std::make_shared<AntiLostInputsStore>(s.secure),
                                                                  std::move(s.discoveryDefaults));
  in.httpdnsColdStart = std::move(s.httpdnsColdStart);
  in.dependencies = RemoteConfig::Dependencies{.settings = std::move(s.settings),
                                               .endpointCache = std::move(endpointCache),
                                               .selector = std::move(selector),
                                               .siteConfigResolver = processSiteConfigResolver(),
                                               .factory = std::move(factory),
                                               .timers = std::move(s.timers),
                                               .siteCodeStore = std::move(siteCodes)};
  return in;
}

}  // namespace qirvo::services
