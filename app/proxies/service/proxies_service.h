// The refresh of the proxy groups and of the core's external providers. The
// groups are computed on a worker from copies of the settings, delays and
// choices read when the refresh starts. Refreshes may overlap (the apply run,
// the core's events, the page); only the newest one started publishes, so a
// slow refresh for a replaced configuration cannot bring its groups back.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <memory>

#include "app/core/lifetime_token.h"
#include "app/proxies/models/proxy_models.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {
class CoreController;
}
namespace qirvo::network {
class LocalIpRefresher;
}

namespace qirvo::proxies {

class ProxiesService {
 public:
  static constexpr int kFetchAttempts = 3;
  static constexpr const char* kNoGroupsError = "核心服务没有返回服务器列表";

  // `localIp` may be null: refreshLocalIp then does nothing.
  ProxiesService(state::ProviderContainer& container, core::CoreController& controller,
                 std::shared_ptr<network::LocalIpRefresher> localIp = nullptr);
  ~ProxiesService();
  ProxiesService(const ProxiesService&) = delete;
  ProxiesService& operator=(const ProxiesService&) = delete;

  // Replaces AppState.groups; on a failure logs it, empties them and, with
  // `rethrow`, fails with it. A refresh overtaken by a newer one changes
  // nothing, but still logs and rethrows its own failure.
  QCoro::Task<> updateGroups(bool rethrow);
  QCoro::Task<> updateGroups() { return updateGroups(false); }
  QCoro::Task<List<Group>> fetchGroups();
  QCoro::Task<> refreshProviders();
  QCoro::Task<> refreshLocalIp();

 private:
  state::ProviderContainer& container_;
  core::CoreController& controller_;
  std::shared_ptr<network::LocalIpRefresher> localIp_;
  std::uint64_t lastStarted_ = 0;
  core::LifetimeAnchor<ProxiesService> lifetime_{*this};
};

}  // namespace qirvo::proxies
