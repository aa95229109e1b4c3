#pragma once
// The menu-bar status item's controller, one per process from
// trayControllerProvider. AppController.updateTray hands it the current tray
// state and the four actions its menu offers; every reader accepts an absent
// controller and then leaves the tray alone.
#include <QCoroTask>

#include <functional>

#include "app/core/control/tray_state.h"

namespace qirvo::shell {

class TrayController {
 public:
  struct Actions {
    std::function<QCoro::Task<void>()> exit;
    std::function<void()> toggleAutoLaunch;
    std::function<void()> toggleSystemProxy;
    std::function<void()> toggleTun;
  };

  virtual ~TrayController() = default;
  // force: rebuild even when the state equals what was last sent.
  virtual QCoro::Task<void> updateMenu(bool force, core::TrayState state, Actions actions) = 0;
};

}  // namespace qirvo::shell
