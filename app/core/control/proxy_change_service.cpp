#include "app/core/control/proxy_change_service.h"

#include "app/core/vpn/vpn_core.h"
#include "app/proxies/proxy_selection_service.h"

namespace qirvo::core {

ProxyChangeService::ProxyChangeService(config::CoreConfigApplier& applier, proxies::ProxySelectionService& selection,
                                       VpnCore& core)
    : applier_(applier), selection_(selection), core_(core) {}

QCoro::Task<> ProxyChangeService::select(std::string groupName, std::string proxyName) {
  co_await selection_.setSelected(groupName, proxyName);
  co_await applyToCore(std::move(groupName), std::move(proxyName));
}

QCoro::Task<> ProxyChangeService::applyToCore(std::string groupName, std::string proxyName) {
  // Named, not a temporary: this compiler destroys a temporary argument of a
  // coroutine call inside co_await twice.
  ChangeProxyParams params{.groupName = std::move(groupName), .proxyName = std::move(proxyName)};
  co_await core_.changeProxy(std::move(params));
  core_.closeConnections();
}

}  // namespace qirvo::core
