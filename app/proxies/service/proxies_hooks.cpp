/*
 * Wraps a lookup of the proxies service in three callable refreshes. Each hook copies the lookup,
 * and the two group hooks share one coroutine that differs only in whether a failure is rethrown.
 */
#include "app/proxies/service/proxies_hooks.h"

#include "app/proxies/service/proxies_service.h"

namespace qirvo::proxies {
namespace {

// Free coroutines own their arguments, so a hook may go while one runs.
QCoro::Task<void> refreshGroupsOf(ProxiesServiceLookup lookup, bool rethrow) {
  // Holding the shared pointer in the coroutine's frame keeps the service alive until the refresh
  // ends; the lookup has to yield a service by then.
  std::shared_ptr<ProxiesService> service = lookup();
  co_await service->updateGroups(rethrow);
}

QCoro::Task<void> refreshProvidersOf(ProxiesServiceLookup lookup) {
  std::shared_ptr<ProxiesService> service = lookup();
  co_await service->refreshProviders();
}

}  // namespace

ProxiesRefreshHooks proxiesRefreshHooks(ProxiesServiceLookup lookup) {
  return ProxiesRefreshHooks{
      .refreshGroups = [lookup] { return refreshGroupsOf(lookup, true); },
      .refreshProviders = [lookup] { return refreshProvidersOf(lookup); },
      .updateGroups = [lookup] { return refreshGroupsOf(lookup, false); },
  };
}

}  // namespace qirvo::proxies
