#pragma once
// Brings the menu-bar status item in line with the app: hands the tray
// controller, when there is one, the current tray state and the actions its
// menu offers. Without a tray controller the tray is left alone.
#include <QCoroTask>

#include "app/shell/tray/tray_controller.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class TrayPresenter {
 public:
  TrayPresenter(state::ProviderContainer& container, shell::TrayController::Actions actions);

  // force: rebuild even when the state equals what was last sent.
  QCoro::Task<> update(bool force);

 private:
  state::ProviderContainer& container_;
  shell::TrayController::Actions actions_;
};

}  // namespace qirvo::core
