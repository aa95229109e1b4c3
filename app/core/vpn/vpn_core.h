#pragma once
// What the VPN controls ask of the core: the preparation and reconnect steps
// of the core lifecycle service and the listener, traffic and proxy actions
// of the core controller. The application's implementation forwards to those
// two (LifecycleVpnCore); tests put a scripted core in their place.
#include <QCoroTask>
#include <QString>

#include "app/core/protocol/core_params.h"
#include "app/state/enums/core_enums.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::core {

class VpnCore {
 public:
  virtual ~VpnCore() = default;

  // CoreLifecycleService
  virtual QCoro::Task<bool> prepareCore(ui::ViewContextPtr context) = 0;
  virtual QCoro::Task<bool> setupCoreOk(ui::ViewContextPtr context) = 0;
  virtual QCoro::Task<state::SilentReconnectOutcome> silentReconnect() = 0;
  virtual QCoro::Task<state::SilentReconnectOutcome> reconnectIfDisconnected() = 0;
  virtual QCoro::Task<bool> ensureTunPermission() = 0;
  virtual QCoro::Task<> pollTraffic() = 0;

  // CoreController
  virtual bool isCoreReady() const = 0;
  virtual QCoro::Task<bool> startListener() = 0;
  virtual QCoro::Task<bool> stopListener() = 0;
  virtual QCoro::Task<> resetTraffic() = 0;
  virtual QCoro::Task<> shutdown() = 0;
  virtual QCoro::Task<QString> changeProxy(ChangeProxyParams params) = 0;
  // Sent without waiting for the reply.
  virtual void closeConnections() = 0;
};

}  // namespace qirvo::core
