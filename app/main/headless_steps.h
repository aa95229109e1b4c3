// The core and VPN steps of the entries without a window, as one value of the
// container: each reads its provider only when it runs, so an entry that ends
// early never builds the VPN objects. Tests stand in for the set through the
// container's override seam.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

#include "app/core/controller/core_controller.h"
#include "app/state/provider/provider.h"

namespace qirvo::core {
class VpnController;
}

namespace qirvo::app {

struct HeadlessSteps {
  // CoreController.preload: the empty text means started; a failure may also throw.
  std::function<QCoro::Task<QString>()> preloadCore;
  // CoreController.init with the operating system's major version.
  std::function<QCoro::Task<core::CoreInitResult>(int)> initCore;
  // VpnLifecycle.handleStart.
  std::function<QCoro::Task<void>()> startVpn;
  // syncVpnRunState over the container's VPN controller.
  std::function<QCoro::Task<void>()> syncVpnRunState;
};

// Brings the controller's run state in line with the platform's, without the
// tasks a phase change would start.
QCoro::Task<void> syncVpnRunState(core::VpnController& controller);

extern const state::Provider<HeadlessSteps> headlessStepsProvider;

}  // namespace qirvo::app
