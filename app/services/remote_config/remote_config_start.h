#pragma once
// The start of the remote configuration: the attribute inputs, the discovery
// inputs and site code, the stored HTTPDNS tree before the first request, then
// the process-wide service and its initialisation.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>

#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/services/remote_config/remote_config.h"
#include "app/services/remote_config/remote_config_platform.h"
#include "app/state/provider/provider.h"

namespace qirvo::services {

struct RemoteConfigStartInputs {
  AttributePlatform platform = AttributePlatform::system();
  std::string buildVersion = {};
  std::string buildNumber = {};
  std::function<QCoro::Task<std::string>()> installationId = {};
  std::function<QCoro::Task<std::string>()> storedSiteCode = {};  // "" when none
  std::shared_ptr<AntiLostInputsRepository> discoveryInputs = {};
  // Applies the stored HTTPDNS configuration; never throws.
  std::function<QCoro::Task<void>()> httpdnsColdStart = {};
  RemoteConfig::Dependencies dependencies = {};
};

// Creates the process-wide instance on the first call only and initialises it.
QCoro::Task<std::shared_ptr<RemoteConfig>> startRemoteConfig(RemoteConfigStartInputs inputs,
                                                              RemoteConfig::Listener listener);

// The process-wide instance: made by the first call, returned unchanged later.
std::shared_ptr<RemoteConfig> remoteConfigInstance(RemoteConfig::Dependencies deps, records::List<AntiLostInput> inputs,
                                                   RemoteConfig::Listener listener);
// None before the first start.
std::shared_ptr<RemoteConfig> currentRemoteConfig();
// Tests start each case afresh.
void resetRemoteConfigInstanceForTesting();

// The login screens' way to switch site: the process-wide instance's
// updateSiteCode. Building it before the instance exists is a StateError.
using SiteCodeSetter = std::function<QCoro::Task<bool>(std::string code)>;
extern const state::Provider<SiteCodeSetter> siteCodeSetterProvider;

}  // namespace qirvo::services
