/*
 * Reads the tray state anew on each update and sends it with the actions fixed at construction.
 */
#include "app/core/control/tray_presenter.h"

#include "app/core/providers/tray_state_provider.h"
#include "app/shell/registry/registry_services.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {

TrayPresenter::TrayPresenter(state::ProviderContainer& container, shell::TrayController::Actions actions)
    : container_(container), actions_(std::move(actions)) {}

QCoro::Task<> TrayPresenter::update(bool force) {
  std::shared_ptr<shell::TrayController> tray = container_.read(shell::trayControllerProvider);
  if (!tray) co_return;
  // A copy in this coroutine's frame, so it stays the same while the menu update is suspended.
  const TrayState state = container_.read(trayStateProvider);
  co_await tray->updateMenu(force, state, actions_);
}

}  // namespace qirvo::core
