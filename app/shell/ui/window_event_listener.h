// The root layer that hears the main window's events: a close asks the app
// controller, focus and restore resume rendering, minimize schedules its
// pause, moves and resizes save the geometry 300 ms after the last one, the
// host's terminate request runs the exit, and the launch-at-login item follows
// the setting 600 ms after its last change.
//
//   WindowEventListener listener(container, seams);
//   listener.start();             // subscribes to the window's events
//   ...
//   listener.dispose();           // timers and subscriptions gone
#pragma once

#include <QCoroTask>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/state/provider/provider_container.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async

namespace qirvo::shell {

class Debouncer;

inline constexpr std::chrono::milliseconds kWindowPropsSaveDelay{300};

struct WindowEventSeams {
  // Subscribes to the window's events by name; the result ends it.
  std::function<std::function<void()>(std::function<void(const QString&)>)> listen;
  // The window's bounds (position and size) when the geometry is saved.
  std::function<QCoro::Task<QRectF>()> bounds;
  // Registers the terminate-request handler with the window-extension plugin;
  // the result removes it (and with no handler left the host stops asking).
  std::function<std::function<void()>(std::function<QCoro::Task<void>()>)> listenTerminate;
  // The save timer's; none: the system timers.
  async::TimerFactory* timers = nullptr;
  // The launch-at-login debounce; none: the process's.
  Debouncer* debouncer = nullptr;
};

class WindowEventListener {
 public:
  WindowEventListener(state::ProviderContainer& container, WindowEventSeams seams);
  ~WindowEventListener();
  WindowEventListener(const WindowEventListener&) = delete;
  WindowEventListener& operator=(const WindowEventListener&) = delete;

  void start();
  void dispose();

  void onWindowEvent(const QString& name);
  // A terminate request passed on by the window-extension plugin.
  QCoro::Task<void> onShouldTerminate();
  void scheduleSaveWindowProps();
  QCoro::Task<void> saveWindowProps();

 private:
  state::ProviderContainer& container_;
  WindowEventSeams seams_;
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
  std::unique_ptr<async::Timer> saveTimer_;
  std::function<void()> unlisten_;
  std::function<void()> unlistenTerminate_;
  std::vector<state::ProviderSubscription> subscriptions_;
  bool started_ = false;
};

}  // namespace qirvo::shell
