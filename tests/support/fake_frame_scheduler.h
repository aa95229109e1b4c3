#pragma once
// A FrameScheduler for tests: nothing runs until the test says a frame ended.
//
//   test::FakeFrameScheduler frames;
//   widget.layoutChanged();        // registers a post-frame callback
//   frames.endFrame();             // runs it
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "app/shell/timers/frame_scheduler.h"

namespace qirvo::test {

class FakeFrameScheduler final : public shell::FrameScheduler {
 public:
  void addPostFrameCallback(std::function<void()> callback) override { pending_.push_back(std::move(callback)); }

  // Runs the callbacks registered before this call, once each; those they
  // register wait for the next endFrame().
  void endFrame() {
    ++frames_;
    for (auto& callback : std::exchange(pending_, {})) callback();
  }
  std::size_t pendingCount() const { return pending_.size(); }
  int framesEnded() const { return frames_; }

 private:
  std::vector<std::function<void()>> pending_;
  int frames_ = 0;
};

}  // namespace qirvo::test
