/*
 * Joins the lifecycle service and the controller behind the VpnCore interface, so that the VPN
 * code can work against the interface alone.
 */
#pragma once
// The VPN controls' core over the application's core lifecycle service and
// core controller.
#include "app/core/vpn/vpn_core.h"

namespace qirvo::core {

// Forward declarations are enough while the header only binds references; calling into either
// class needs its full header, which belongs in the .cpp.
class CoreController;
class CoreLifecycleService;

class LifecycleVpnCore final : public VpnCore {
 public:
  LifecycleVpnCore(CoreLifecycleService& lifecycle, CoreController& controller)
      : lifecycle_(lifecycle), controller_(controller) {}

  QCoro::Task<bool> prepareCore(ui::ViewContextPtr context) override;
  QCoro::Task<bool> setupCoreOk(ui::ViewContextPtr context) override;
  QCoro::Task<state::SilentReconnectOutcome> silentReconnect() override;
  QCoro::Task<state::SilentReconnectOutcome> reconnectIfDisconnected() override;
  QCoro::Task<bool> ensureTunPermission() override;
  QCoro::Task<> pollTraffic() override;
  bool isCoreReady() const override;
  QCoro::Task<bool> startListener() override;
  QCoro::Task<bool> stopListener() override;
  QCoro::Task<> resetTraffic() override;
  QCoro::Task<> shutdown() override;
  QCoro::Task<QString> changeProxy(ChangeProxyParams params) override;
  void closeConnections() override;

 private:
  // Neither object is owned: both must outlive this adapter and the operations started through it.
  CoreLifecycleService& lifecycle_;
  CoreController& controller_;
};

}  // namespace qirvo::core
