#pragma once
// The tray's layer of the root (AppShell builds it outside AppRoot): while it
// lives, the tray menu follows the tray state, the title and tooltip follow
// the traffic and the speed-title setting, and the tray's events reach the
// window, the menu and the renderer.
//
//   TrayComponent tray;
//   tray.attach(container);
//   ...
//   tray.dispose();
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/control/tray_state.h"
#include "app/shell/tray/tray_controller.h"
#include "app/state/provider/provider_container.h"
#include "app/state/values/traffic.h"

namespace qirvo::state {
struct AppState;
}

namespace qirvo::shell {

// The last traffic sample while the VPN runs and samples exist; else none.
std::optional<state::Traffic> trayTrafficSample(const state::AppState& app);

class TrayComponent : public QObject {

 public:
  // What a change of the tray state starts; by default AppController.updateTray.
  using UpdateTray = std::function<void(state::ProviderContainer&)>;

  explicit TrayComponent(QObject* parent = nullptr);
  ~TrayComponent() override;

  // Follows this container.
  void attach(state::ProviderContainer& container, UpdateTray updateTray = {});
  // Stops following and listening; nothing it started afterwards touches the tray.
  void dispose();

 private:
  void onEvent(const TrayEvent& event);
  void updateTitle();

  state::ProviderContainer* container_ = nullptr;
  UpdateTray updateTray_;
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
  std::optional<core::TrayState> previous_;
  std::optional<state::Traffic> sample_;
  bool showTraySpeed_ = true;
  std::vector<state::ProviderSubscription> subscriptions_;
  TrayListening listening_;
};

}  // namespace qirvo::shell
