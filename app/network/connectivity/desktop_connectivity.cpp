#include "app/network/connectivity/desktop_connectivity.h"

#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/network/connectivity/local_address.h"

namespace qirvo::network {

QCoro::Task<> onDesktopConnectivityChanged(ConnectionKinds kinds, core::VpnCore& core, core::VpnController& vpn,
                                           LocalIpRefresher& localIp) {
  if (!containsKind(kinds, ConnectionKind::vpn)) core.closeConnections();
  vpn.onConnectivityChanged(kinds);
  co_await localIp.refreshLocalIp();
}

}  // namespace qirvo::network
