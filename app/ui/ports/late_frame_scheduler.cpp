/*
 * Holds post-frame callbacks until a real scheduler is bound, then passes them on in the order
 * they were added; later ones go straight through.
 */
#include "app/ui/ports/late_frame_scheduler.h"

namespace qirvo::ui {

const state::Provider<std::shared_ptr<LateFrameScheduler>> uiFrameSchedulerProvider{
    "uiFrameSchedulerProvider", [](state::Ref&) { return std::make_shared<LateFrameScheduler>(); },
    state::Lifetime::keepAlive};

void LateFrameScheduler::addPostFrameCallback(std::function<void()> callback) {
  if (scheduler_)
    scheduler_->addPostFrameCallback(std::move(callback));
  else
    waiting_.push_back(std::move(callback));
}

bool LateFrameScheduler::bind(std::shared_ptr<shell::FrameScheduler> scheduler) {
  if (scheduler_ || !scheduler) return false;
  scheduler_ = std::move(scheduler);
  // The queue is emptied first and scheduler_ already set, so a callback added during this loop
  // bypasses the list being walked.
  for (auto& callback : std::exchange(waiting_, {})) scheduler_->addPostFrameCallback(std::move(callback));
  return true;
}

}  // namespace qirvo::ui
