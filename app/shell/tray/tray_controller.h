#pragma once
// The menu-bar status item's controller, one per process from
// trayControllerProvider. AppController.updateTray hands it the current tray
// state and the four actions its menu offers; every reader accepts an absent
// controller and then leaves the tray alone.
#include <QCoroTask>

#include <functional>
#include <optional>

#include "app/core/control/tray_state.h"
#include "app/shell/tray/tray_manager.h"
#include "app/state/values/traffic.h"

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
  // Sets the icon (force: the old status item goes first), then sends the
  // menu built from the state.
  virtual QCoro::Task<void> updateMenu(bool force, core::TrayState state, Actions actions) = 0;
  // The rest has nothing to do by default, for controllers that only follow
  // the menu.
  // The speed title and the tooltip for the last traffic sample (none while
  // the VPN does not run); each is sent only when it changed.
  virtual QCoro::Task<void> updateTitle(std::optional<state::Traffic> /*sample*/, bool /*showTraySpeed*/) {
    co_return;
  }
  // The tray's mouse and menu events; listening lasts as long as the handle.
  virtual TrayListening listen(std::function<void(const TrayEvent&)> /*onEvent*/) { return nullptr; }
  // The item with that id in the menu last sent starts its action, which
  // nothing waits for; false when that menu has no such item.
  virtual bool runMenuItem(int /*id*/) { return false; }
  virtual QCoro::Task<void> popUpContextMenu() { co_return; }
};

}  // namespace qirvo::shell
