#include "app/ui/shell/view_size_updater.h"

#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/ports/late_frame_scheduler.h"

namespace qirvo::ui {

void ViewSizeUpdater::update(QSizeF size) {
  const state::Ref ref = ref_;
  ref.read(uiFrameSchedulerProvider)->addPostFrameCallback([ref, size] {
    if (!ref.mounted()) return;
    ref.readNotifier(state::runtimeAppStateProvider)->setViewSize({size.width(), size.height()});
  });
}

const state::Provider<std::shared_ptr<ViewSizeUpdater>> viewSizeUpdaterProvider{
    "viewSizeUpdaterProvider", [](state::Ref& ref) { return std::make_shared<ViewSizeUpdater>(ref); },
    state::Lifetime::keepAlive};

ViewSizeReporter::ViewSizeReporter(QQuickItem* parent) : QQuickItem(parent) {}

void ViewSizeReporter::componentComplete() {
  QQuickItem::componentComplete();
  if (state::ProviderScope* scope = state::ProviderScope::of(this))
    updater_ = scope->container().read(viewSizeUpdaterProvider);
  report();
}

void ViewSizeReporter::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) report();
}

void ViewSizeReporter::report() {
  if (updater_ && width() > 0 && height() > 0) updater_->update(size());
}

}  // namespace qirvo::ui
