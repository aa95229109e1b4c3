#include "app/shell/window/window_controller.h"

#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <cstdlib>

#include "app/shell/logging/app_logger.h"
#include "app/shell/timers/render_controller.h"

namespace qirvo::shell {

namespace {
std::atomic<void (*)()> gBeforeProcessExit{nullptr};
}  // namespace

void setBeforeProcessExit(void (*release)()) { gBeforeProcessExit.store(release); }

namespace {
// The scene graph draws on a thread of its own: the finalizers that exit runs
// (the GL driver's among them) must not run under a frame in progress, so every
// window stops drawing first. Hiding a window waits for its render thread.
void stopDrawing() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return;
  for (QWindow* window : QGuiApplication::allWindows()) window->hide();
}
}  // namespace

void flushLogsAndExit(int code) {
  stopDrawing();
  if (void (*release)() = gBeforeProcessExit.load()) release();
  flushAppLogger();
  defaultAppLogger().flush();
  std::exit(code);
}

WindowController::WindowController(std::shared_ptr<SingleInstanceServer> server,
                                   std::shared_ptr<RenderController> renderController,
                                   std::shared_ptr<platform::WindowManager> windowManager, ProcessExit exit)
    : server_(std::move(server)),
      renderController_(std::move(renderController)),
      windowManager_(std::move(windowManager)),
      exit_(exit ? std::move(exit) : ProcessExit(flushLogsAndExit)) {}

QCoro::Task<void> WindowController::setup(state::WindowProps props) {
  // A second call, also one that overlaps the first, leaves the window alone.
  if (windowReady_ || settingUp_) co_return;
  settingUp_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{settingUp_};
  if (!serverStarted_) {
    if (!co_await server_->start()) {
      exitProcess();
      co_return;  // only an injected exit comes back
    }
    serverStarted_ = true;
    server_->setLinkHandler(handleForwardedLinks);
  }
  platform::WindowManager& wm = *windowManager_;
  co_await wm.ensureInitialized();
  const QSizeF size(props.width, props.height);
  const QSizeF minimum(kMinimumWindowWidth, kMinimumWindowHeight);
  co_await wm.setTitleBarHidden(true);
  co_await wm.waitUntilReadyToShow({size, minimum});
  if (co_await wm.isFullScreen()) co_await wm.setFullScreen(false);
  if (co_await wm.isMaximized()) co_await wm.unmaximize();
  if (co_await wm.isMinimized()) co_await wm.restore();
  co_await wm.setSize(size);
  co_await wm.setMinimumSize(minimum);
  co_await wm.setPreventClose(true);
  windowReady_ = true;
}

QCoro::Task<void> WindowController::show() {
  if (renderController_) resumeRendering(*renderController_);
  platform::WindowManager& wm = *windowManager_;
  if (co_await wm.isMinimized()) co_await wm.restore();
  co_await wm.show();
  co_await wm.focus();
  co_await wm.setSkipTaskbar(false);
}

QCoro::Task<void> WindowController::hideToTray() {
  if (renderController_) renderController_->schedulePause();
  co_await windowManager_->hide();
  co_await windowManager_->setSkipTaskbar(true);
}

void WindowController::exitProcess() { exit_(0); }

}  // namespace qirvo::shell
