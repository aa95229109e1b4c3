// The one post-frame hook of the user interface, reached through the
// container. The root view binds its window's scheduler once it exists;
// callbacks added before that wait for the first frame after the binding.
//
//   ref.read(uiFrameSchedulerProvider)->addPostFrameCallback([] { ... });
//   container.read(uiFrameSchedulerProvider)->bind(windowScheduler);   // root view, once
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/shell/timers/frame_scheduler.h"
#include "app/state/provider/provider.h"

namespace qirvo::ui {

class LateFrameScheduler final : public shell::FrameScheduler {
 public:
  void addPostFrameCallback(std::function<void()> callback) override;
  // Only the first binding counts: the root view's scheduler. The scheduler
  // must outlive the container, or be unbound first.
  bool bind(std::shared_ptr<shell::FrameScheduler> scheduler);
  bool bound() const { return scheduler_ != nullptr; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::shared_ptr<shell::FrameScheduler> scheduler_;
  std::vector<std::function<void()>> waiting_;
};

extern const state::Provider<std::shared_ptr<LateFrameScheduler>> uiFrameSchedulerProvider;

}  // namespace qirvo::ui
