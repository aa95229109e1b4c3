// The view's size in the runtime state: every layout reports its size, and after
// the frame the state takes it (an equal size changes nothing). The reporter
// sits inside the scale wrapper, so the widths that choose the layout are
// logical: a window 525 wide reports 600 at the scale 0.875.
#pragma once

#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::ui {

class ViewSizeUpdater {
 public:
  explicit ViewSizeUpdater(state::Ref ref) : ref_(std::move(ref)) {}
  void update(QSizeF size);

 private:
  state::Ref ref_;
};

extern const state::Provider<std::shared_ptr<ViewSizeUpdater>> viewSizeUpdaterProvider;

// Reports its own size on every change; fill the area whose size is the view's.
class ViewSizeReporter : public QQuickItem {
  Q_OBJECT
 public:
  explicit ViewSizeReporter(QQuickItem* parent = nullptr);

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void report();
  std::shared_ptr<ViewSizeUpdater> updater_;
};

}  // namespace qirvo::ui
