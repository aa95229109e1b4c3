/*
 * Forwards VpnCore calls to two collaborators: preparation, reconnecting, TUN permission and
 * traffic polling go to the lifecycle service, while readiness, the listener, the traffic reset,
 * shutdown, proxy changes and closing connections go to the controller. It keeps no state of its
 * own and catches nothing, so results and exceptions reach the awaiting caller unchanged.
 */
#include "app/core/vpn/lifecycle_vpn_core.h"

#include "app/core/controller/core_controller.h"
#include "app/core/lifecycle/core_lifecycle_service.h"

namespace qirvo::core {

QCoro::Task<bool> LifecycleVpnCore::prepareCore(ui::ViewContextPtr context) {
  // Moved because the context is not used again here; the lifecycle service receives this
  // coroutine's own copy.
  co_return co_await lifecycle_.prepareCore(std::move(context));
}
QCoro::Task<bool> LifecycleVpnCore::setupCoreOk(ui::ViewContextPtr context) {
  co_return co_await lifecycle_.setupCoreOk(std::move(context));
}
QCoro::Task<state::SilentReconnectOutcome> LifecycleVpnCore::silentReconnect() {
  co_return co_await lifecycle_.silentReconnect();
}
QCoro::Task<state::SilentReconnectOutcome> LifecycleVpnCore::reconnectIfDisconnected() {
  co_return co_await lifecycle_.reconnectIfDisconnected();
}
QCoro::Task<bool> LifecycleVpnCore::ensureTunPermission() { co_return co_await lifecycle_.ensureTunPermission(); }
QCoro::Task<> LifecycleVpnCore::pollTraffic() { co_await lifecycle_.pollTraffic(); }
bool LifecycleVpnCore::isCoreReady() const { return controller_.isCoreReady(); }
QCoro::Task<bool> LifecycleVpnCore::startListener() { co_return co_await controller_.startListener(); }
QCoro::Task<bool> LifecycleVpnCore::stopListener() { co_return co_await controller_.stopListener(); }
QCoro::Task<> LifecycleVpnCore::resetTraffic() { co_await controller_.resetTraffic(); }
QCoro::Task<> LifecycleVpnCore::shutdown() { co_await controller_.shutdown(); }
QCoro::Task<QString> LifecycleVpnCore::changeProxy(ChangeProxyParams params) {
  co_return co_await controller_.changeProxy(std::move(params));
}
// Not a coroutine, unlike its neighbours: the caller gets nothing to await and no result.
void LifecycleVpnCore::closeConnections() { controller_.closeConnections(); }

}  // namespace qirvo::core
