/*
 * Routes window events by name to controllers and stores read from the container when they are
 * needed. Two reactions are delayed: the geometry save by a single-shot timer, the launch-at-login
 * item by a debouncer. start() subscribes once, and dispose(), which the destructor also runs,
 * ends everything for good. Callbacks and coroutines that may outlast the listener hold a shared
 * copy of disposed_, so they can tell it is gone without touching it.
 */
#include "app/shell/ui/window_event_listener.h"

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/shell/window/auto_launch_service.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::shell {

namespace {

void logWindow(const QString& line) { AppLogger::logInfo(QStringLiteral("WINDOW"), line); }

// One factory for the process, created on first use, for listeners whose seams bring no timers.
async::TimerFactory& systemTimers() {
  static async::SystemTimerFactory timers;
  return timers;
}

}  // namespace

WindowEventListener::WindowEventListener(state::ProviderContainer& container, WindowEventSeams seams)
    : container_(container), seams_(std::move(seams)) {}

WindowEventListener::~WindowEventListener() { dispose(); }

// A second call does nothing, and neither does a call after dispose(): a disposed listener cannot
// be started again.
void WindowEventListener::start() {
  if (started_ || *disposed_) return;
  started_ = true;
  const std::shared_ptr<bool> disposed = disposed_;
  // The launch-at-login item follows the setting, the last change within 600 ms.
  subscriptions_.push_back(container_.listen(
      state::appSettingProvider.select([](const state::AppSettingProps& s) { return s.autoLaunch; }),
      [this, disposed](const bool*, const bool& wanted) {
        Debouncer& debouncer = seams_.debouncer ? *seams_.debouncer : Debouncer::instance();
        state::ProviderContainer* container = &container_;
        // The delayed task takes the container and the flag instead of the listener, and the
        // wanted value by copy. The service is read only when the delay is over and may be absent.
        debouncer.run(state::FunctionTag::autoLaunch, [disposed, container, wanted] {
          if (*disposed) return;
          const std::shared_ptr<AutoLaunchService> service = container->read(autoLaunchServiceProvider);
          if (service) async::spawnGuarded(service->updateStatus(wanted), "AutoLaunchService.updateStatus");
        });
      }));
  // Called on each request while registered; disposal removes it, so it never
  // outlives the listener.
  if (seams_.listenTerminate) unlistenTerminate_ = seams_.listenTerminate([this] { return onShouldTerminate(); });
  if (seams_.listen)
    unlisten_ = seams_.listen([this, disposed](const QString& name) {
      if (!*disposed) onWindowEvent(name);
    });
}

// Names not listed here are ignored. Focus, restore and minimize are logged before the disposed
// check, so a direct call after disposal still leaves a log line but does nothing more.
void WindowEventListener::onWindowEvent(const QString& name) {
  const std::shared_ptr<bool> disposed = disposed_;
  if (name == QLatin1String("close")) {
    if (*disposed) return;
    const std::shared_ptr<core::AppController> controller = container_.read(core::appControllerProvider);
    if (controller)
      async::spawnGuarded([controller]() -> QCoro::Task<> { co_await controller->handleCloseRequest(); },
                          "AppController.handleCloseRequest");
  } else if (name == QLatin1String("focus") || name == QLatin1String("restore")) {
    logWindow(name);
    if (*disposed) return;
    if (const std::shared_ptr<RenderController> render = container_.read(renderControllerProvider))
      resumeRendering(*render);
  } else if (name == QLatin1String("minimize")) {
    logWindow(name);
    if (*disposed) return;
    if (const std::shared_ptr<RenderController> render = container_.read(renderControllerProvider))
      render->schedulePause();
  } else if (name == QLatin1String("moved") || name == QLatin1String("resized")) {
    scheduleSaveWindowProps();
  }
}

// The task ends only when exit() has, so a caller that awaits it waits for the whole exit. After
// disposal or without a controller it ends at once.
QCoro::Task<void> WindowEventListener::onShouldTerminate() {
  if (*disposed_) co_return;
  const std::shared_ptr<core::AppController> controller = container_.read(core::appControllerProvider);
  if (!controller) co_return;
  auto exiting = controller->exit();
  co_await exiting;
}

// Each call replaces the pending timer: moves at 0, 100 and 200 ms lead to one save at 500 ms.
void WindowEventListener::scheduleSaveWindowProps() {
  if (*disposed_) return;
  if (saveTimer_) saveTimer_->cancel();
  async::TimerFactory& timers = seams_.timers ? *seams_.timers : systemTimers();
  const std::shared_ptr<bool> disposed = disposed_;
  saveTimer_ = timers.singleShot(kWindowPropsSaveDelay, [this, disposed] {
    if (*disposed) return;
    async::spawnGuarded(saveWindowProps(), "WindowEventListener.saveWindowProps");
  });
}

QCoro::Task<void> WindowEventListener::saveWindowProps() {
  const std::shared_ptr<bool> disposed = disposed_;
  if (*disposed || !seams_.bounds) co_return;
  try {
    auto reading = seams_.bounds();
    const QRectF bounds = co_await reading;
    // Reading the bounds may take a while, and the listener can be disposed meanwhile; the local
    // copy of the flag is still valid then.
    if (*disposed) co_return;
    // The position goes in as y before x: a window of 800 by 600 at x 10, y 20 is passed as 800,
    // 600, 20, 10.
    container_.readNotifier(state::configStoreProvider)
        ->setWindowProps(state::WindowProps{bounds.width(), bounds.height(), bounds.y(), bounds.x()});
  } catch (const std::exception& e) {
    // A failure costs only this save; the next move or resize schedules another.
    AppLogger::logWarning(QStringLiteral("WINDOW"),
                          QStringLiteral("persist window props skipped: ") + QString::fromUtf8(e.what()));
  }
}

void WindowEventListener::dispose() {
  if (*disposed_) return;
  *disposed_ = true;
  if (saveTimer_) saveTimer_->cancel();
  saveTimer_.reset();
  // The debouncer may be the one shared by the process. A listener that never started has queued
  // nothing, so it must not cancel a task under this tag.
  if (started_) (seams_.debouncer ? *seams_.debouncer : Debouncer::instance()).cancel(state::FunctionTag::autoLaunch);
  // The member is emptied before the call, so the unsubscriber cannot run twice.
  if (unlisten_) std::exchange(unlisten_, {})();
  if (unlistenTerminate_) std::exchange(unlistenTerminate_, {})();
  subscriptions_.clear();
}

}  // namespace qirvo::shell
