/*
 * Sends the icon, tooltip, title and menu to the tray plugin and turns a click's id back into an
 * action. updateMenu sets the icon first, then builds the menu and stores its clicks, state and
 * actions; runMenuItem later looks the id up in that stored set and runs a stored action or hands
 * the entry to dispatch. updateTitle runs on its own with the traffic samples and shares the
 * remembered tooltip with the icon setup. Whether a controller exists at all is decided by
 * trayControllerOverride from the host's capabilities.
 */
#include "app/shell/tray/view/plugin_tray_controller.h"

#include <QFile>

#include "app/core/control/control_providers.h"
#include "app/core/control/system_proxy_platform.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/models/traffic_show.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

namespace {

const QString kTag = QStringLiteral("TRAY");

QString speedLine(double bytesPerSecond) { return QString::fromStdString(ui::formatSpeed(bytesPerSecond)); }
QString fullLabel(double bytes) { return QString::fromStdString(ui::TrafficShow::fromBytes(bytes).label()); }

}  // namespace

QString trayProductName() { return QStringLiteral("QirvoVPN"); }

// Upload comes first and download second, on two lines. An empty result is a real title: when the
// sample ends or the setting goes off, updateTitle sends it and so wipes the old speed.
QString trayTitleText(const std::optional<state::Traffic>& sample, bool showTraySpeed) {
  if (!sample || !showTraySpeed) return {};
  return speedLine(sample->up.toDouble()) + QLatin1Char('\n') + speedLine(sample->down.toDouble());
}

QString trayToolTipText(const std::optional<state::Traffic>& sample) {
  if (!sample) return trayProductName();
  return trayProductName() + QStringLiteral("\n↑ ") + fullLabel(sample->up.toDouble()) + QStringLiteral("/s   ↓ ") +
         fullLabel(sample->down.toDouble()) + QStringLiteral("/s");
}

QByteArray trayIconImage() {
  // If the resource cannot be opened, the result is an empty array, which setupIcon passes on as
  // it is.
  QFile file(QStringLiteral(":/qirvo/tray/icon_white.png"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

PluginTrayController::PluginTrayController(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {}

QCoro::Task<void> PluginTrayController::setupIcon(bool force) {
  if (force) {
    // A new status item has no title and no tooltip yet.
    auto destroying = deps_.tray->destroy();
    co_await destroying;
    // Both remembered texts must go with the old item, or an unchanged text would be taken as
    // already shown and never reach the new one. An empty title_ matches the new item's blank
    // title; toolTip_ becomes nullopt, which differs from every text, so the product name below is
    // sent.
    title_.clear();
    toolTip_.reset();
  }
  auto setting = deps_.tray->setIcon(trayIconImage(), TrayIconOptions{});
  co_await setting;
  // Runs on every menu update, forced or not, so a traffic tooltip gives way to the bare product
  // name until the next updateTitle.
  co_await setToolTip(trayProductName());
}

QCoro::Task<void> PluginTrayController::setToolTip(QString text) {
  if (toolTip_ == text) co_return;
  toolTip_ = text;
  co_await deps_.tray->setToolTip(std::move(text));
}

QCoro::Task<void> PluginTrayController::updateMenu(bool force, core::TrayState state, Actions actions) {
  auto icon = setupIcon(force);
  co_await icon;
  // Nothing suspends from here until the menu is sent, so the clicks, the state and the actions
  // change together. Ids go on from the last menu: if that one used 1 to 8, this one starts at 9.
  TrayMenu menu = buildTrayMenu(state, nextId_);
  // Kept before sending, so a click always meets the menu the tray shows.
  clicks_ = std::move(menu.clicks);
  menuState_ = std::move(state);
  actions_ = std::move(actions);
  co_await deps_.tray->setContextMenu(std::move(menu.items));
}

QCoro::Task<void> PluginTrayController::updateTitle(std::optional<state::Traffic> sample, bool showTraySpeed) {
  const QString title = trayTitleText(sample, showTraySpeed);
  // title_ starts empty, so a first call without a sample sends no title. The same speeds twice in
  // a row are sent once.
  if (title != title_) {
    title_ = title;
    if (deps_.showsTitle) {
      co_await deps_.tray->setTitle(title);
    } else {
      // The line break between the two speeds becomes a space in a copy, which keeps the log entry
      // on one line and title_ unchanged.
      appLogger().debug(QStringLiteral("[TRAY] title kept, this tray shows none: ") +
                        QString(title).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
  }
  co_await setToolTip(trayToolTipText(sample));
}

TrayListening PluginTrayController::listen(std::function<void(const TrayEvent&)> onEvent) {
  return deps_.tray->listen(std::move(onEvent));
}

bool PluginTrayController::runMenuItem(int id) {
  const auto found = clicks_.find(id);
  if (found == clicks_.end()) {
    AppLogger::logInfo(kTag, QStringLiteral("menu item %1 is not in the menu last sent").arg(id));
    return false;
  }
  // Copied out of the map, because an action may lead to a new menu that replaces clicks_ and
  // leaves the iterator dangling.
  const core::TrayClick click = found->second;
  AppLogger::logInfo(kTag, QStringLiteral("menu item %1").arg(id));
  switch (click.entry) {
    case core::TrayEntry::tun:
      if (actions_.toggleTun) actions_.toggleTun();
      break;
    case core::TrayEntry::systemProxy:
      if (actions_.toggleSystemProxy) actions_.toggleSystemProxy();
      break;
    case core::TrayEntry::autoLaunch:
      if (actions_.toggleAutoLaunch) actions_.toggleAutoLaunch();
      break;
    case core::TrayEntry::exit:
      // The exit action is a task: it is started here and not awaited, so the click returns before
      // the exit has finished.
      if (actions_.exit) async::spawnGuarded(actions_.exit(), "AppController.exit");
      break;
    // Uses the state the menu was built from, so the entry acts on what the user saw, even if the
    // tray state has moved on since.
    default: dispatch(click, menuState_); break;
  }
  return true;
}

void PluginTrayController::dispatch(const core::TrayClick& click, const core::TrayState& state) {
  if (deps_.dispatch) return deps_.dispatch(click, state);
  // Built on the first click that needs it and kept for later ones. The raw pointers do not extend
  // the life of what they point to, so the container has to hold those services as long as
  // services_ is used. The system is read anew at each call of its function.
  if (!services_) {
    state::ProviderContainer& c = container_;
    services_ = std::make_shared<core::TrayMenuActions>(
        c, core::TrayMenuActions::Dependencies{
               .system = [&c] { return *c.read(systemProvider); },
               .navigator = c.read(ui::navigatorHandleProvider),
               .vpn = c.read(core::vpnControllerProvider).get(),
               .app = c.read(core::appControllerProvider).get(),
               .proxyChange = c.read(core::proxyChangeServiceProvider).get(),
               .applier = c.read(config::coreConfigApplierProvider).get(),
               .configApply = c.read(config::configApplyServiceProvider).get(),
               .debouncer = &Debouncer::instance(),
               .copyShellProxyExport = [](int port) { network::copyShellProxyExport(port); }});
  }
  services_->dispatch(click, state);
}

QCoro::Task<void> PluginTrayController::popUpContextMenu() { co_await deps_.tray->popUpContextMenu(true); }

state::Override trayControllerOverride(std::shared_ptr<TrayManager> tray, TrayCapabilities capabilities) {
  // The provider then holds a null controller, so whoever reads it has to check for null before
  // use, as TrayComponent does.
  if (!capabilities.available) {
    AppLogger::logInfo(kTag, QStringLiteral("no tray host: the app runs without a tray"));
    return trayControllerProvider.overrideWithValue(nullptr);
  }
  return trayControllerProvider.overrideWith([tray, capabilities](state::Ref& ref) -> std::shared_ptr<TrayController> {
    // No dispatch is given, so menu entries beyond the four actions go to the container's
    // services.
    return std::make_shared<PluginTrayController>(
        ref.container(), PluginTrayController::Dependencies{.tray = tray, .showsTitle = capabilities.showsTitle});
  });
}

QCoro::Task<state::Override> trayControllerOverride(platform::Messenger& messenger) {
  std::shared_ptr<TrayManagerClient> tray = TrayManagerClient::of(messenger);
  auto asking = tray->capabilities();
  const TrayCapabilities capabilities = co_await asking;
  co_return trayControllerOverride(tray, capabilities);
}

}  // namespace qirvo::shell
