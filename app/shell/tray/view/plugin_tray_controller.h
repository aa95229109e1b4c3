#pragma once
// The tray controller over the host's tray plugin: what it sent last, the
// menu it sent last with what each item does, the speed title and tooltip.
// trayControllerOverride makes one for a host that has a tray, and none for
// a host without one.
#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "app/shell/tray/tray_controller.h"
#include "app/shell/tray/tray_menu.h"
#include "app/state/provider/provider.h"

namespace qirvo::platform {
class Messenger;
}
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::shell {

// "QirvoVPN"
QString trayProductName();
// Empty without a sample or with the speed title off; else "1.5K/s\n0B/s".
QString trayTitleText(const std::optional<state::Traffic>& sample, bool showTraySpeed);
// "QirvoVPN" without a sample; else "QirvoVPN\n↑ 1.5KB/s   ↓ 0B/s".
QString trayToolTipText(const std::optional<state::Traffic>& sample);
// The status item's image, from the app's resources.
QByteArray trayIconImage();

class PluginTrayController final : public TrayController {
 public:
  using Dispatch = std::function<void(const core::TrayClick&, const core::TrayState&)>;
  struct Dependencies {
    std::shared_ptr<TrayManager> tray;
    // Where the status item cannot show a title (Linux), the title is kept
    // and logged instead of sent.
    bool showsTitle = false;
    // What a menu entry other than the four actions does; empty: the
    // container's services (core::TrayMenuActions).
    Dispatch dispatch;
  };

  PluginTrayController(state::ProviderContainer& container, Dependencies deps);

  QCoro::Task<void> updateMenu(bool force, core::TrayState state, Actions actions) override;
  QCoro::Task<void> updateTitle(std::optional<state::Traffic> sample, bool showTraySpeed) override;
  TrayListening listen(std::function<void(const TrayEvent&)> onEvent) override;
  bool runMenuItem(int id) override;
  QCoro::Task<void> popUpContextMenu() override;

  const QString& lastTitle() const { return title_; }

 private:
  QCoro::Task<void> setupIcon(bool force);
  QCoro::Task<void> setToolTip(QString text);
  void dispatch(const core::TrayClick& click, const core::TrayState& state);

  state::ProviderContainer& container_;
  Dependencies deps_;
  QString title_;                    // last sent (or kept)
  std::optional<QString> toolTip_;   // last sent
  int nextId_ = 1;
  // The menu last sent: what its items do, with the state and actions it was built from.
  std::map<int, core::TrayClick> clicks_;
  core::TrayState menuState_;
  Actions actions_;
  std::shared_ptr<core::TrayMenuActions> services_;
};

// trayControllerProvider for this host: asks the tray plugin once whether a
// tray host is there; without one (or without the plugin) the provider gives
// none, and says so in the log.
QCoro::Task<state::Override> trayControllerOverride(platform::Messenger& messenger);
state::Override trayControllerOverride(std::shared_ptr<TrayManager> tray, TrayCapabilities capabilities);

}  // namespace qirvo::shell
