// What the dashboard's controls ask of the controllers: the VPN switch, the
// system proxy and TUN switches with the TUN permission, and one delay test.
// The default reads each controller from the container at the moment of the
// call, so a dashboard on screen builds none of them; tests give a recording
// one.
#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

#include "app/proxies/models/proxy_models.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::screens {

class DashboardActions {
 public:
  virtual ~DashboardActions() = default;
  // VpnController.setRunning
  virtual QCoro::Task<> setRunning(ui::ViewContextPtr context, bool on) = 0;
  // AppController.changeSystemProxy, changeTun and onTunBannerAuthorize
  virtual QCoro::Task<> changeSystemProxy(bool enable) = 0;
  virtual QCoro::Task<bool> changeTun(bool enable) = 0;
  virtual QCoro::Task<bool> authorizeTun() = 0;
  // CoreController.getDelay
  virtual QCoro::Task<proxies::Delay> getDelay(QString testUrl, QString proxyName) = 0;
};

extern const state::Provider<std::shared_ptr<DashboardActions>> dashboardActionsProvider;

}  // namespace qirvo::screens
