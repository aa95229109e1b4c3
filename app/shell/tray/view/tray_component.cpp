/*
 * Connects the container's providers and the tray's events to the tray controller. attach installs
 * the event listener and three subscriptions: one queues a menu update, the other two store a
 * sample or the speed setting and call updateTitle, which sends both stored values together.
 * Events come in through onEvent and go to the window, the menu or the renderer. The shared
 * disposed_ flag makes late callbacks do nothing.
 */
#include "app/shell/tray/view/tray_component.h"

#include "app/core/control/control_providers.h"
#include "app/core/providers/tray_state_provider.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/render_controller.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::shell {

std::optional<state::Traffic> trayTrafficSample(const state::AppState& app) {
  // The phase is tested first, so samples left over from an ended connection are not shown.
  if (app.vpnPhase != state::VpnPhase::running || !app.traffics || app.traffics->empty()) return std::nullopt;
  return app.traffics->back();
}

TrayComponent::TrayComponent(QObject* parent) : QObject(parent) {}

TrayComponent::~TrayComponent() { dispose(); }

void TrayComponent::attach(state::ProviderContainer& container, UpdateTray updateTray) {
  container_ = &container;
  updateTray_ = updateTray ? std::move(updateTray) : [](state::ProviderContainer& c) {
    if (auto app = c.read(core::appControllerProvider)) async::spawnGuarded(app->updateTray(false), "AppController.updateTray");
  };
  if (auto tray = container.read(trayControllerProvider)) {
    // The weak pointer tells whether the component still exists: disposed_ is freed with it, so
    // lock() fails and this is not touched. A component that is disposed but still alive is caught
    // by the check in onEvent.
    std::weak_ptr<bool> alive = disposed_;
    listening_ = tray->listen([this, alive](const TrayEvent& event) {
      if (alive.lock()) onEvent(event);
    });
  }
  subscriptions_.push_back(container.listen(
      core::trayStateProvider,
      [this](const core::TrayState*, const core::TrayState& next) {
        // previous_ is empty at first, so the immediate first call passes and brings the menu up;
        // later calls with an equal state stop here.
        if (previous_ == next) return;
        previous_ = next;
        // On the next turn: the update reads the tray state, which is still notifying.
        QMetaObject::invokeMethod(
            this, [this] {
              // dispose() may have run between queuing and this turn. If the component was
              // destroyed meanwhile, Qt drops the call, since this is its context object.
              if (!*disposed_) updateTray_(*container_);
            },
            Qt::QueuedConnection);
      },
      state::ListenOptions::immediately()));
  // Each listener keeps its own value: a provider is not read inside its own notification.
  showTraySpeed_ = container.read(state::appSettingProvider).showTraySpeed;
  // Calls back during the subscription itself, so showTraySpeed_ has to be read before this point
  // or the first title would use the default.
  subscriptions_.push_back(container.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return trayTrafficSample(s); }),
      [this](const std::optional<state::Traffic>*, const std::optional<state::Traffic>& next) {
        sample_ = next;
        updateTitle();
      },
      state::ListenOptions::immediately()));
  // Not immediate: the current setting was read above and has already gone into the first title.
  subscriptions_.push_back(container.listen(
      state::appSettingProvider.select([](const state::AppSettingProps& s) { return s.showTraySpeed; }),
      [this](const bool*, const bool& next) {
        showTraySpeed_ = next;
        updateTitle();
      }));
}

void TrayComponent::updateTitle() {
  // Both title listeners end here, so a change of either value sends the latest sample with the
  // latest setting.
  if (*disposed_ || !container_) return;
  const std::shared_ptr<TrayController> tray = container_->read(trayControllerProvider);
  if (!tray) return;
  async::spawnGuarded(tray->updateTitle(sample_, showTraySpeed_), "TrayController.updateTitle");
}

void TrayComponent::onEvent(const TrayEvent& event) {
  if (*disposed_ || !container_) return;
  switch (event.kind) {
    case TrayEvent::Kind::leftMouseDown: {
      const std::shared_ptr<System> system = container_->read(systemProvider);
      if (system && system->windowController)
        async::spawnGuarded(system->windowController->show(), "WindowController.show");
      break;
    }
    case TrayEvent::Kind::rightMouseDown:
      if (auto tray = container_->read(trayControllerProvider))
        async::spawnGuarded(tray->popUpContextMenu(), "TrayController.popUpContextMenu");
      break;
    case TrayEvent::Kind::leftMouseUp:
    // The press has already acted, so the release does nothing.
    case TrayEvent::Kind::rightMouseUp: break;
    case TrayEvent::Kind::menuItemClick: {
      if (auto tray = container_->read(trayControllerProvider)) tray->runMenuItem(event.id);
      // The action may have ended this component's life.
      if (*disposed_) break;
      if (auto render = container_->read(renderControllerProvider)) render->resumeThenPause();
      break;
    }
  }
}

void TrayComponent::dispose() {
  // The destructor calls this again after an explicit dispose; the second call ends here.
  if (*disposed_) return;
  *disposed_ = true;
  // The flag is already set at this point, so an update still queued finds it and leaves the tray
  // alone.
  listening_.reset();
  subscriptions_.clear();
}

}  // namespace qirvo::shell
