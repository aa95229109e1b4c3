#include "app/shell/timers/rendered_frame_scheduler.h"

#include <QEvent>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <exception>

#include "app/shell/timers/render_controller.h"
#include "app/state/async/error_sink.h"

namespace qirvo::shell {

namespace {

// The frame-end signal is emitted on the render thread when there is one, and
// also when the output goes through a render control (the widget's case); it is
// passed on to the GUI thread.
void forwardFrameEnds(QQuickWindow* window, FrameSource* source) {
  QObject::connect(window, &QQuickWindow::afterFrameEnd, source, &FrameSource::frameEnded, Qt::QueuedConnection);
}

class QuickWindowFrameSource final : public FrameSource {
 public:
  explicit QuickWindowFrameSource(QQuickWindow* window) : window_(window) {
    if (!window) return;
    forwardFrameEnds(window, this);
    connect(window, &QWindow::visibleChanged, this, &FrameSource::showingChanged);
    connect(window, &QWindow::windowStateChanged, this, &FrameSource::showingChanged);
  }
  bool isShowing() const override {
    return window_ && window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized);
  }
  void requestFrame() override {
    if (window_) window_->update();
  }

 private:
  QPointer<QQuickWindow> window_;
};

class QuickWidgetFrameSource final : public FrameSource {
 public:
  explicit QuickWidgetFrameSource(QQuickWidget* widget) : widget_(widget) {
    if (!widget) return;
    forwardFrameEnds(widget->quickWindow(), this);
    widget->installEventFilter(this);
    if (widget->window() != widget) widget->window()->installEventFilter(this);
  }
  bool isShowing() const override { return widget_ && widget_->isVisible() && !widget_->window()->isMinimized(); }
  void requestFrame() override {
    if (widget_) widget_->quickWindow()->update();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) emit showingChanged();
    return false;
  }

 private:
  QPointer<QQuickWidget> widget_;
};

}  // namespace

std::unique_ptr<FrameSource> quickWindowFrameSource(QQuickWindow* window) {
  return std::make_unique<QuickWindowFrameSource>(window);
}

std::unique_ptr<FrameSource> quickWidgetFrameSource(QQuickWidget* widget) {
  return std::make_unique<QuickWidgetFrameSource>(widget);
}

RenderedFrameScheduler::RenderedFrameScheduler(std::unique_ptr<FrameSource> source, RenderController* render,
                                               async::TimerFactory& timers, FrameSchedulerSettings settings)
    : source_(std::move(source)), render_(render), timers_(timers), settings_(settings) {
  connect(source_.get(), &FrameSource::frameEnded, this, [this] {
    if (armed_) runPending();
  });
  connect(source_.get(), &FrameSource::showingChanged, this, [this] {
    if (armed_ && !source_->isShowing()) runOnNextTurn();
  });
}

RenderedFrameScheduler::~RenderedFrameScheduler() = default;

void RenderedFrameScheduler::addPostFrameCallback(std::function<void()> callback) {
  pending_.push_back(std::move(callback));
  if (!armed_) arm();
}

void RenderedFrameScheduler::arm() {
  armed_ = true;
  ++generation_;
  if (!source_->isShowing()) return runOnNextTurn();
  waitLimit_ = timers_.singleShot(settings_.frameWaitLimit, [this] { runPending(); });
  if (render_) render_->renderOneFrame();
  else source_->requestFrame();
}

// Nothing will be drawn: the next turn of the event loop stands in for the frame.
void RenderedFrameScheduler::runOnNextTurn() {
  QMetaObject::invokeMethod(
      this,
      [this, generation = generation_] {
        if (generation == generation_) runPending();
      },
      Qt::QueuedConnection);
}

void RenderedFrameScheduler::runPending() {
  if (!armed_) return;
  armed_ = false;
  waitLimit_.reset();
  // Callbacks registered from here on wait for the next frame.
  const std::vector<std::function<void()>> due = std::exchange(pending_, {});
  QPointer<RenderedFrameScheduler> alive(this);
  for (const auto& callback : due) {
    try {
      callback();
    } catch (...) {
      async::reportUnhandledError(std::current_exception(), "FrameScheduler callback");
    }
    if (!alive) return;
  }
  if (!pending_.empty() && !armed_) arm();
}

}  // namespace qirvo::shell
