#include "app/shell/timers/rendered_frame_scheduler.h"

#include <QEvent>
#include <QPointer>
#include <QQuickWindow>
#include <exception>

#include "app/shell/timers/render_controller.h"
#include "app/state/async/error_sink.h"

namespace qirvo::shell {

namespace {

// The frame-end signal is emitted on the render thread when there is one; it is
// passed on to the GUI thread.
void forwardFrameEnds(QQuickWindow* window, FrameSource* source) {
  QObject::connect(window, &QQuickWindow::afterFrameEnd, source, &FrameSource::frameEnded, Qt::QueuedConnection);
}

class QuickWindowFrameSource final : public FrameSource {
 public:
  explicit QuickWindowFrameSource(QQuickWindow* window) : window_(window) {
    if (!window) return;
    forwardFrameEnds(window, this);
    connect(window, &QWindow::visibleChanged, this, [this] {
      followHostWindow();
      emit showingChanged();
    });
    connect(window, &QWindow::windowStateChanged, this, &FrameSource::showingChanged);
    followHostWindow();
  }
  bool isShowing() const override {
    if (!window_ || !window_->isVisible()) return false;
    const QWindow* host = hostOf(window_);
    return host->isVisible() && !(host->windowStates() & Qt::WindowMinimized);
  }
  void requestFrame() override {
    if (window_) window_->update();
  }

 private:
  static QWindow* hostOf(QWindow* window) {
    while (QWindow* parent = window->parent()) window = parent;
    return window;
  }
  // An embedded window is shown and hidden with its container, but stays
  // visible while the host window is minimised: the host's state counts too.
  // Its parent is known once the container has shown it.
  void followHostWindow() {
    QWindow* host = hostOf(window_);
    if (host == window_ || host == host_) return;
    if (host_) disconnect(host_, nullptr, this, nullptr);
    host_ = host;
    connect(host, &QWindow::visibleChanged, this, &FrameSource::showingChanged);
    connect(host, &QWindow::windowStateChanged, this, &FrameSource::showingChanged);
  }

  QPointer<QQuickWindow> window_;
  QPointer<QWindow> host_;
};

}  // namespace

std::unique_ptr<FrameSource> quickWindowFrameSource(QQuickWindow* window) {
  return std::make_unique<QuickWindowFrameSource>(window);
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
