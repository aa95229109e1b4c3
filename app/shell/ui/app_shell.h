// The root of the interface in the root container's scope: the root view's
// layers (scale, messages, title band, banner, navigator), the start-up gate
// as its only page, the app-wide reactions of AppRoot, the shell's start-up
// work, and the web-login scale. Disposal goes inside out and starts the exit.
//
//   AppShell shell(container, timers);
//   shell.mount(view, host);      // the gate, then the start-up work
//   ...
//   shell.dispose();              // AppRoot, start-up work (exit), views
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "app/shell/ui/window_event_listener.h"
#include "app/state/provider/provider_container.h"

class QQuickView;
class QWidget;

namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::shell {

class AppRoot;
class AppShellStartup;
class RootLayers;

class AppShell : public QObject {
 public:
  AppShell(std::shared_ptr<state::ProviderContainer> container, async::TimerFactory& timers,
           QObject* parent = nullptr);
  ~AppShell() override;

  // The window's events and bounds; without them no window listener is built.
  void setWindowEvents(WindowEventSeams seams) { windowEvents_ = std::move(seams); }
  // False when the root view could not be built (its error is logged).
  bool mount(QQuickView& view, QWidget& host);
  void dispose();

  void setWebLoginOpen(bool open);
  bool webLoginOpen() const { return webLoginOpen_; }
  AppRoot* root() const;
  RootLayers* layers() const { return layers_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<state::ProviderContainer> container_;
  async::TimerFactory& timers_;
  QPointer<QObject> rootView_;
  bool webLoginOpen_ = false;
  bool disposed_ = false;
  WindowEventSeams windowEvents_;
  std::unique_ptr<RootLayers> layers_;
  std::unique_ptr<AppShellStartup> startup_;
  std::vector<state::ProviderSubscription> subscriptions_;
};

}  // namespace qirvo::shell
