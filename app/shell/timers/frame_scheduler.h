#pragma once
// The post-frame hook: work that must wait until the user interface has drawn
// (layout-dependent clean-ups, dialogs raised after the frame, the first-frame
// start of the initializer) registers a one-shot callback here.
#include <chrono>
#include <functional>

namespace qirvo::shell {

struct FrameSchedulerSettings {
  // Callbacks run at the latest this long after they were registered, frame or not.
  std::chrono::milliseconds frameWaitLimit{1000};
};

class FrameScheduler {
 public:
  virtual ~FrameScheduler() = default;
  // callback runs once, on the GUI thread, after the next rendered frame. A
  // callback registered while others run waits for the frame after.
  virtual void addPostFrameCallback(std::function<void()> callback) = 0;
};

}  // namespace qirvo::shell
