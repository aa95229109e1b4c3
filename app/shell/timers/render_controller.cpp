#include "app/shell/timers/render_controller.h"

#include <QEvent>
#include <QPointer>
#include <QQuickWindow>

#include "app/shell/logging/app_logger.h"
#include "app/shell/timers/keyed_timers.h"

namespace qirvo::shell {

namespace {

class QuickWindowFrameDispatcher final : public QObject, public FrameDispatcher {
 public:
  explicit QuickWindowFrameDispatcher(QQuickWindow* window) : window_(window) {
    // A frame drawn for any reason (an expose draws without an update request)
    // is the one let through: the request that asked for it is held back then.
    if (window)
      connect(window, &QQuickWindow::afterAnimating, this, [this] { passOne_ = false; }, Qt::DirectConnection);
  }
  ~QuickWindowFrameDispatcher() override { attachFrameHandlers(); }

  void detachFrameHandlers() override {
    if (window_ && !detached_) window_->installEventFilter(this);
    detached_ = true;
  }
  void attachFrameHandlers() override {
    if (window_ && detached_) window_->removeEventFilter(this);
    detached_ = false;
    passOne_ = false;
  }
  void scheduleFrame() override {
    if (window_) window_->update();
  }
  void renderOneFrame() override {
    passOne_ = detached_;
    scheduleFrame();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!detached_ || watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    if (passOne_) {
      passOne_ = false;
      return false;
    }
    return true;
  }

 private:
  QPointer<QQuickWindow> window_;
  bool detached_ = false;
  bool passOne_ = false;
};

}  // namespace

std::unique_ptr<FrameDispatcher> makeQuickWindowFrameDispatcher(QQuickWindow* window) {
  return std::make_unique<QuickWindowFrameDispatcher>(window);
}

RenderController::RenderController(std::unique_ptr<FrameDispatcher> dispatcher, TimerRegistry& timers)
    : dispatcher_(std::move(dispatcher)), timers_(timers) {}

void RenderController::pause() {
  if (paused_) return;
  paused_ = true;
  dispatcher_->detachFrameHandlers();
  appLogger().tagInfo(QStringLiteral("RENDER"), QStringLiteral("pause"));
}

void RenderController::resume() {
  if (!paused_) return;
  paused_ = false;
  dispatcher_->attachFrameHandlers();
  dispatcher_->scheduleFrame();
  appLogger().tagInfo(QStringLiteral("RENDER"), QStringLiteral("resume"));
}

void RenderController::schedulePause() {
  timers_.throttle(FunctionTag::renderPause, [this] { pause(); }, std::chrono::seconds(5));
}

void RenderController::resumeThenPause() {
  resumeRendering(*this);
  schedulePause();
}

void RenderController::cancelPendingPause() { timers_.cancel(FunctionTag::renderPause); }

void RenderController::renderOneFrame() {
  if (paused_) dispatcher_->renderOneFrame();
  else dispatcher_->scheduleFrame();
}

void resumeRendering(RenderController& controller) {
  controller.cancelPendingPause();
  controller.resume();
}

}  // namespace qirvo::shell
