/*
 * Connects a model to its provider container once QML has finished building the item, then lets
 * the subclass subscribe in attached(). Without a scope the model stays unattached until attach()
 * is called directly.
 */
#include "app/screens/dashboard/dashboard_view_model.h"

#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/ports/late_frame_scheduler.h"

namespace qirvo::screens {

void DashboardViewModel::componentComplete() {
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container());
}

void DashboardViewModel::attach(state::ProviderContainer& container) {
  container_ = &container;
  // Attaching again must not leave the former container's listeners running beside the new ones.
  subscriptions_.clear();
  attached();
}

ui::ViewContextPtr DashboardViewModel::viewContext() {
  if (context_) return context_;
  return ui::viewContextOf(this);
}

void DashboardViewModel::afterFrame(std::function<void()> step) {
  // The flag is captured by shared pointer instead of being read through this, since the model may
  // be destroyed before the frame ends.
  auto run = [alive = alive_, step = std::move(step)] {
    if (*alive) step();
  };
  if (frames_)
    frames_->addPostFrameCallback(std::move(run));
  else if (container_)
    container_->read(ui::uiFrameSchedulerProvider)->addPostFrameCallback(std::move(run));
}

ui::FrameTicker& DashboardViewModel::ticker() {
  if (ticker_) return *ticker_;
  if (!ownTicker_) ownTicker_ = std::make_unique<ui::TimerFrameTicker>();
  return *ownTicker_;
}

}  // namespace qirvo::screens
