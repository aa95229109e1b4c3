// The apply run: the profile from the backend or the stored copy, parsed and
// passed through the plugins, the patch's ports and TUN switch resolved, the
// final configuration generated and pushed through the applier. Runs are
// numbered and one body runs at a time, in request order.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/auth_service.h"
#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/config/apply/core_config_builder.h"
#include "app/config/config_map.h"
#include "app/state/async/async_lock.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::proxies {
class SubscriptionService;
}
namespace qirvo::plugins {
class PluginService;
}
namespace qirvo::shell {
class CrashEventReporter;
}

namespace qirvo::config {

// The container as the persistence step reaches the plugin records.
class ConfigApplyContext {
 public:
  explicit ConfigApplyContext(state::ProviderContainer& container) : container_(container) {}
  std::shared_ptr<plugins::PluginService> pluginService() const;
  void invalidateInstalledPlugins() const;
  state::ProviderContainer& container() const { return container_; }

 private:
  state::ProviderContainer& container_;
};

// Sends the crash-report event for null entries of the configuration map; the
// map goes along only as a sealed attachment. Answers the event's id, or
// "00000000000000000000000000000000" when the capture failed.
QString reportConfigNullEntries(shell::CrashEventReporter& reporter, const std::vector<std::string>& entries,
                                const ConfigValue& map, const std::string& source,
                                const std::vector<std::string>& pluginAttributions = {});

class SubscriptionConfigApplyService final : public ConfigApplyService {
 public:
  struct Sources {
    // Whether the core controller has been set up in its current epoch.
    std::function<bool()> isSetUpInCurrentEpoch;
    std::shared_ptr<shell::CrashEventReporter> crashEvents;
  };

  SubscriptionConfigApplyService(std::shared_ptr<CoreConfigApplier> applier, std::shared_ptr<CoreConfigBuilder> builder,
                                 std::shared_ptr<proxies::SubscriptionService> subscriptions, account::AuthService auth,
                                 state::ProviderContainer& container, Sources sources);

  QCoro::Task<bool> applyConfig(ApplyConfigFlags flags = {}) override;
  QCoro::Task<bool> run(ApplyRunOptions options) override;

  QCoro::Task<std::optional<std::string>> loadSubscriptionConfig(bool forceUpdate);
  QCoro::Task<ConfigValue> parseAndRunPlugins(std::string text);
  QCoro::Task<void> persistDnsListenFallback(std::optional<std::string> switchedListen,
                                             std::optional<std::string> requestedListen);

  int runCounter() const { return runCounter_; }
  const std::optional<std::string>& lastAppliedDnsListen() const { return lastAppliedDnsListen_; }

 private:
  QCoro::Task<bool> runBody(int n, ApplyRunOptions options);
  DnsListenPortFallbackMode dnsListenMode(const std::optional<std::string>& requested);

  std::shared_ptr<CoreConfigApplier> applier_;
  std::shared_ptr<CoreConfigBuilder> builder_;
  std::shared_ptr<proxies::SubscriptionService> subscriptions_;
  account::AuthService auth_;
  state::ProviderContainer& container_;
  ConfigApplyContext context_;
  Sources sources_;
  async::AsyncLock runLock_;
  int runCounter_ = 0;
  std::optional<std::string> lastAppliedDnsListen_;
};

}  // namespace qirvo::config
