#pragma once
// The FrameScheduler over a Qt Quick window's frames.
//
// - A window that is showing is asked for a frame; the callbacks run when that
//   frame (or any later one) has ended.
// - A window whose rendering is paused (RenderController) but which is still
//   showing renders exactly that one frame and stays paused.
// - A hidden or minimised window renders nothing: the callbacks run on the next
//   event-loop turn (also when it goes away while they wait).
// - When no frame has ended within the wait limit, the callbacks run anyway.
#include <QObject>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/shell/timers/frame_scheduler.h"
#include "app/state/async/timer_factory.h"

class QQuickWindow;

namespace qirvo::shell {

class RenderController;

// Where the frames come from: the window that renders and whether it is shown.
class FrameSource : public QObject {
  Q_OBJECT
 public:
  // Visible and not minimised.
  virtual bool isShowing() const = 0;
  virtual void requestFrame() = 0;

 signals:
  // A frame has ended; delivered on the GUI thread.
  void frameEnded();
  // The window was shown, hidden, minimised or restored.
  void showingChanged();
};

// A Qt Quick window: a top-level one, or one embedded in a host window (the
// host's engine view), which shows only while that host window does.
std::unique_ptr<FrameSource> quickWindowFrameSource(QQuickWindow* window);

class RenderedFrameScheduler final : public QObject, public FrameScheduler {
 public:
  // render may be null (nothing pauses this window's rendering).
  RenderedFrameScheduler(std::unique_ptr<FrameSource> source, RenderController* render, async::TimerFactory& timers,
                         FrameSchedulerSettings settings = {});
  ~RenderedFrameScheduler() override;

  void addPostFrameCallback(std::function<void()> callback) override;
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  void arm();
  void runOnNextTurn();
  void runPending();

  std::unique_ptr<FrameSource> source_;
  RenderController* render_;
  async::TimerFactory& timers_;
  FrameSchedulerSettings settings_;
  std::vector<std::function<void()>> pending_;
  bool armed_ = false;
  std::uint64_t generation_ = 0;  // tells a stale next-turn run from the current wait
  std::unique_ptr<async::Timer> waitLimit_;
};

}  // namespace qirvo::shell
