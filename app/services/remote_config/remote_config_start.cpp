#include "app/services/remote_config/remote_config_start.h"

#include "app/state/provider/state_error.h"

namespace qirvo::services {

namespace {

std::shared_ptr<RemoteConfig>& processInstance() {
  static std::shared_ptr<RemoteConfig> instance;
  return instance;
}

}  // namespace

std::shared_ptr<RemoteConfig> remoteConfigInstance(RemoteConfig::Dependencies deps, records::List<AntiLostInput> inputs,
                                                   RemoteConfig::Listener listener) {
  std::shared_ptr<RemoteConfig>& instance = processInstance();
  if (!instance) instance = std::make_shared<RemoteConfig>(std::move(deps), std::move(inputs), std::move(listener));
  return instance;
}

std::shared_ptr<RemoteConfig> currentRemoteConfig() { return processInstance(); }

void resetRemoteConfigInstanceForTesting() { processInstance().reset(); }

const state::Provider<SiteCodeSetter> siteCodeSetterProvider{
    "siteCodeSetterProvider", [](state::Ref&) -> SiteCodeSetter {
      std::shared_ptr<RemoteConfig> rc = currentRemoteConfig();
      if (!rc) throw state::StateError("RemoteConfig 未初始化");
      return [rc](std::string code) { return rc->updateSiteCode(std::move(code)); };
    }};

QCoro::Task<std::shared_ptr<RemoteConfig>> startRemoteConfig(RemoteConfigStartInputs in, RemoteConfig::Listener listener) {
  std::string installationId;
  if (in.installationId) installationId = co_await in.installationId();
  FeatureFlagAttributes::Inputs attributes =
      gatherAttributeInputs(in.platform, in.buildVersion, in.buildNumber, installationId, "");
  records::List<AntiLostInput> discovery;
  if (in.discoveryInputs) discovery = co_await in.discoveryInputs->loadForStartup();
  if (in.storedSiteCode) attributes.siteCode = co_await in.storedSiteCode();
  // Before the first request to the service, so its health checks already
  // resolve through the stored tree.
  if (in.httpdnsColdStart) co_await in.httpdnsColdStart();
  std::shared_ptr<RemoteConfig> rc =
      remoteConfigInstance(std::move(in.dependencies), std::move(discovery), std::move(listener));
  co_await rc->initialize(std::move(attributes));
  co_return rc;
}

}  // namespace qirvo::services
