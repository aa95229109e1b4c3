// The refreshes that other pieces run after a configuration reached the core
// or a core event: each looks the proxies service up when it runs, so a hook
// made before the service exists still reaches it.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

namespace qirvo::proxies {

class ProxiesService;

using ProxiesServiceLookup = std::function<std::shared_ptr<ProxiesService>()>;

struct ProxiesRefreshHooks {
  // updateGroups with rethrow: a failure fails the push that asked for it.
  std::function<QCoro::Task<void>()> refreshGroups;
  std::function<QCoro::Task<void>()> refreshProviders;
  // updateGroups without rethrow, for the core's event refreshes.
  std::function<QCoro::Task<void>()> updateGroups;
};

ProxiesRefreshHooks proxiesRefreshHooks(ProxiesServiceLookup lookup);

}  // namespace qirvo::proxies
