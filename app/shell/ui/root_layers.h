// The root layers every page of the window sits in, as the objects that run
// them. The views' own layers (the scale, the message overlay, the title band,
// the banner above the page) are RootView.qml's; these are the rest, in their
// place in the chain:
//
//    3 AppMediaScope        text scale, common theme and measure, bound once
//    4 WindowEventListener  the window's events (only with a window channel)
//    5 TrayComponent        the tray follows the app
//    6 SystemProxySync      the system proxy follows the VPN and the settings
//    7 AppRoot              the app-wide reactions
//    8 CoreSupervisor       the core's health, crashes, alerts and log stream
//    9 ConnectivityListener network changes (only with a connectivity channel)
//   10 CloseWindowShortcut  Ctrl+W (Command+W) hides the window to the tray
//
//   RootLayers layers(container, timers, seams);
//   layers.build();     // outside in
//   ...
//   layers.dispose();   // inside out
#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/supervision/core_supervisor.h"
#include "app/shell/ui/app_root.h"
#include "app/shell/ui/window_event_listener.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/ports/view_context.h"

class QShortcut;
class QWindow;

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::core {
class AppLifecycle;
class CoreErrorDialogs;
}
namespace qirvo::network {
class ConnectivityClient;
class ConnectivityListener;
class LocalIpRefresher;
class SystemProxySync;
}

namespace qirvo::shell {

class AppMediaScope;
class TrayComponent;

// Ctrl+W (Command+W on macOS, where Qt's Ctrl is the Command key) hides the
// window to the tray; the app does not exit. Held down, it hides it again.
class CloseWindowShortcut {
 public:
  // Bound to `window`; none: only activate() hides.
  CloseWindowShortcut(std::weak_ptr<state::ProviderContainer> container, QWindow* window);
  ~CloseWindowShortcut();
  CloseWindowShortcut(const CloseWindowShortcut&) = delete;
  CloseWindowShortcut& operator=(const CloseWindowShortcut&) = delete;

  // What the keys do: the window controller, when there is one, hides the window.
  void activate();
  QShortcut* shortcut() const;

 private:
  std::weak_ptr<state::ProviderContainer> container_;
  QPointer<QShortcut> shortcut_;
};

// The context the root layers show their messages and dialogs in: the root
// navigator's current one, looked up at each use (there is none before the
// navigator is attached); unmounted once the layers are gone.
class RootLayerContext final : public ui::ViewContext {
 public:
  explicit RootLayerContext(state::ProviderContainer& container) : container_(container) {}
  bool mounted() const override;
  ui::AppMessageOverlay* messageOverlay() const override;
  QCoro::Task<std::optional<QVariant>> pushDialog(ui::DialogContent content, ui::DialogRoute route) override;
  state::ProviderContainer* providerContainer() const override { return ended_ ? nullptr : &container_; }
  void end() { ended_ = true; }

 private:
  ui::ViewContextPtr current() const;
  state::ProviderContainer& container_;
  bool ended_ = false;
};

// What the supervisor of the core is built from: the container's providers
// (the core's client, health, recovery, dispatcher, timers, debouncer...), the
// given lifecycle and error dialogs, and `context` for when the navigator has none.
core::CoreSupervisor::Dependencies coreSupervisorDependencies(state::ProviderContainer& container,
                                                              core::AppLifecycle* lifecycle,
                                                              core::CoreErrorDialogs* dialogs,
                                                              std::shared_ptr<ui::ViewContext> context);

// Layer 6 over the container: the platform's system proxy is made (which
// registers it process-wide, so the exit's clear finds it too), then the sync
// starts and applies the current state at once.
std::unique_ptr<network::SystemProxySync> startSystemProxySync(state::ProviderContainer& container,
                                                               ui::ViewContextPtr context);

struct RootLayerSeams {
  // The host window's events; without `listen` there is no window listener.
  WindowEventSeams windowEvents;
  // Where the close shortcut is bound; none: it is not bound to keys.
  QWindow* shortcutWindow = nullptr;
  // The font the pages' heights are measured with.
  QFont font;
  // Whether the root view is still there.
  std::function<bool()> mounted;
  AppRootSeams root;
  // The application's foreground state; none: the GUI application's.
  core::AppLifecycle* lifecycle = nullptr;
  // The host's connectivity stream; none: the host messenger's, when there is one.
  std::shared_ptr<network::ConnectivityClient> connectivity;
  // None: coreSupervisorDependencies over the container.
  std::function<core::CoreSupervisor::Dependencies(state::ProviderContainer&, core::AppLifecycle*,
                                                   std::shared_ptr<ui::ViewContext>)>
      supervisor;
};

class RootLayers {
 public:
  RootLayers(std::shared_ptr<state::ProviderContainer> container, RootLayerSeams seams);
  ~RootLayers();
  RootLayers(const RootLayers&) = delete;
  RootLayers& operator=(const RootLayers&) = delete;

  // Builds the layers outside in; each starts as it is built.
  void build();
  // Ends them inside out; idempotent.
  void dispose();
  bool built() const { return built_; }

  AppMediaScope* mediaScope() const { return mediaScope_.get(); }
  WindowEventListener* windowListener() const { return windowListener_.get(); }
  TrayComponent* tray() const { return tray_.get(); }
  network::SystemProxySync* systemProxySync() const { return systemProxySync_.get(); }
  AppRoot* root() const { return root_.get(); }
  core::CoreSupervisor* coreSupervisor() const { return coreSupervisor_.get(); }
  network::ConnectivityListener* connectivityListener() const { return connectivity_.get(); }
  CloseWindowShortcut* closeWindowShortcut() const { return closeShortcut_.get(); }

 private:
  std::shared_ptr<state::ProviderContainer> container_;
  RootLayerSeams seams_;
  bool built_ = false;
  bool disposed_ = false;
  std::shared_ptr<RootLayerContext> context_;
  std::unique_ptr<core::AppLifecycle> ownLifecycle_;
  std::unique_ptr<core::CoreErrorDialogs> errorDialogs_;
  std::shared_ptr<network::LocalIpRefresher> localIp_;
  std::unique_ptr<AppMediaScope> mediaScope_;
  std::unique_ptr<WindowEventListener> windowListener_;
  std::unique_ptr<TrayComponent> tray_;
  std::unique_ptr<network::SystemProxySync> systemProxySync_;
  std::unique_ptr<AppRoot> root_;
  std::unique_ptr<core::CoreSupervisor> coreSupervisor_;
  std::unique_ptr<network::ConnectivityListener> connectivity_;
  std::unique_ptr<CloseWindowShortcut> closeShortcut_;
};

}  // namespace qirvo::shell
