/*
 * Each setter that receives a new value recomputes the whole layout at once, and placement() later
 * positions the children from that cached result.
 */
#include "app/screens/dashboard/dashboard_page_model.h"

#include "app/state/derived/view_providers.h"

namespace qirvo::screens {

void DashboardPageModel::attached() {
  subscriptions_.push_back(container().listen(
      state::isTVProvider,
      [this](const bool*, const bool& tv) {
        tv_ = tv;
        // Set together with tv_ before the signal, because both properties share tvChanged and its
        // readers must see a matching pair.
        ready_ = true;
        emit tvChanged();
      },
      state::ListenOptions::immediately()));
}

void DashboardPageModel::setTvLayout(bool tv) {
  if (tv == tvLayout_) return;
  tvLayout_ = tv;
  relayout();
}
void DashboardPageModel::setBodyWidth(double w) {
  if (w == width_) return;
  width_ = w;
  relayout();
}
void DashboardPageModel::setBodyHeight(double h) {
  if (h == height_) return;
  height_ = h;
  relayout();
}

void DashboardPageModel::relayout() {
  layout_ = dashboardLayout(width_, height_, tvLayout_);
  emit layoutChanged();
}

QPointF DashboardPageModel::placement(double contentHeight, int count) const {
  // The height passed is the column's minimum, 0 unless the layout is tall, not the body's.
  const ColumnPlacement p = columnPlacement(layout_.arrangement, layout_.minColumnHeight, contentHeight, count);
  return {p.top, p.spacing};
}

}  // namespace qirvo::screens
