/*
 * Turns a click on a tray entry into the call that carries it out. dispatch starts run as an
 * unawaited task, and run picks one branch by the entry and hands over to a service from its
 * dependencies. Some branches wait for their service and others only start it, so the end of run
 * does not always mean that the work is done.
 */
#include "app/core/control/tray_state.h"

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/core/control/app_controller.h"
#include "app/core/control/proxy_change_service.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/ui/ports/navigator_handle.h"

namespace qirvo::core {

TrayMenuActions::TrayMenuActions(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {}

void TrayMenuActions::dispatch(const TrayClick& click, const TrayState& state) {
  async::spawnGuarded(run(click, state), "tray menu action");
}

// Click and state are taken by value, because the coroutine can outlive the references dispatch
// was given.
QCoro::Task<> TrayMenuActions::run(TrayClick click, TrayState state) {
  switch (click.entry) {
    case TrayEntry::show: {
      const shell::System system = deps_.system ? deps_.system() : shell::System{};
      if (system.windowController) co_await system.windowController->show();
      break;
    }
    case TrayEntry::startStop: {
      // Without a navigator, or with one that has no context, the click does nothing.
      ui::ViewContextPtr context = deps_.navigator ? deps_.navigator->context() : nullptr;
      if (context) co_await deps_.vpn->setRunning(std::move(context), !state.isStart);
      break;
    }
    case TrayEntry::mode: {
      async::spawnGuarded(deps_.applier->setMode(click.mode), "CoreConfigApplier.setMode");
      // The pointer is captured instead of `this`, so the delayed apply needs the service to be
      // alive but not this object.
      config::ConfigApplyService* apply = deps_.configApply;
      deps_.debouncer->run(state::FunctionTag::applyConfig,
                           [apply]() -> QCoro::Task<> { co_await apply->applyConfig({.silence = true}); });
      break;
    }
    case TrayEntry::proxy:
      // Set in the store before the first wait; select then stores it through its own service and
      // tells the core.
      container_.readNotifier(state::proxySelectionStoreProvider)->setSelected(click.group, click.proxy);
      co_await deps_.proxyChange->select(click.group, click.proxy);
      break;
    case TrayEntry::tun: deps_.app->toggleTun(); break;
    case TrayEntry::systemProxy: deps_.app->toggleSystemProxy(); break;
    case TrayEntry::autoLaunch: deps_.app->toggleAutoLaunch(); break;
    case TrayEntry::copyEnvVar:
      if (deps_.copyShellProxyExport) deps_.copyShellProxyExport(static_cast<int>(state.port));
      break;
    case TrayEntry::exit: co_await deps_.app->exit(); break;
  }
}

}  // namespace qirvo::core
