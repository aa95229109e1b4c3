#pragma once
// RenderController stops the UI engine from producing frames while the window is
// hidden or minimised (5 s after it went away) and lets it render again when the
// window or the user needs it. The pause goes through TimerRegistry, so a resume
// within the 5 s calls the pending pause off.
#include <memory>

class QQuickWindow;

namespace qirvo::shell {

class TimerRegistry;

// The engine's frame production: detaching stops frames, attaching brings them
// back, and a frame can be asked for.
class FrameDispatcher {
 public:
  virtual ~FrameDispatcher() = default;
  virtual void detachFrameHandlers() = 0;
  virtual void attachFrameHandlers() = 0;
  virtual void scheduleFrame() = 0;
  // While detached: lets one frame through and asks for it; the frames after it
  // stay held back.
  virtual void renderOneFrame() = 0;
};

// Qt Quick's frames are driven by update requests to the window: while detached
// they are held back, and one frame is requested on attach.
std::unique_ptr<FrameDispatcher> makeQuickWindowFrameDispatcher(QQuickWindow* window);

class RenderController {
 public:
  RenderController(std::unique_ptr<FrameDispatcher> dispatcher, TimerRegistry& timers);

  bool paused() const { return paused_; }
  void pause();
  void resume();
  // Pauses 5 s from now; a second call meanwhile does not prolong the wait.
  void schedulePause();
  // Renders now and pauses again 5 s later unless something resumes it meanwhile.
  void resumeThenPause();
  // Calls off the pause that schedulePause left waiting, if any.
  void cancelPendingPause();
  // Asks for one frame; while paused the window renders it and stays paused.
  void renderOneFrame();

 private:
  std::unique_ptr<FrameDispatcher> dispatcher_;
  TimerRegistry& timers_;
  bool paused_ = false;
};

// Calls off a pause that is still waiting, then resumes.
void resumeRendering(RenderController& controller);

}  // namespace qirvo::shell
