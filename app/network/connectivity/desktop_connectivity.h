#pragma once
// What a connectivity change does on the desktop: close the core's open
// connections unless the VPN kind is among the kinds, let the VPN controller
// decide on a listener restart, and refresh the local address.
#include <QCoroTask>

#include "app/network/connectivity/connection_kind.h"

namespace qirvo::core {
class VpnController;
class VpnCore;
}  // namespace qirvo::core

namespace qirvo::network {

class LocalIpRefresher;

QCoro::Task<> onDesktopConnectivityChanged(ConnectionKinds kinds, core::VpnCore& core, core::VpnController& vpn,
                                           LocalIpRefresher& localIp);

}  // namespace qirvo::network
