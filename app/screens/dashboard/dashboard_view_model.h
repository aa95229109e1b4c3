// What the dashboard's view models share: the container of the item's
// engine (or one a test gives), the view context, the post-frame hook and the
// animation ticker, and a flag that tells late callbacks the model is gone.
#pragma once

#include <QObject>
#include <QQmlParserStatus>

#include <memory>
#include <vector>

#include "app/shell/timers/frame_scheduler.h"
#include "app/state/provider/provider.h"
#include "app/ui/animation/animation_controller.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::screens {

class DashboardViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
 public:
  explicit DashboardViewModel(QObject* parent = nullptr) : QObject(parent) {}
  ~DashboardViewModel() override { *alive_ = false; }

  void classBegin() override {}
  void componentComplete() override;
  // Models made outside QML (tests) attach to their container themselves.
  void attach(state::ProviderContainer& container);

  // Test seams, given before attach: the view context (otherwise the item's),
  // the frame hook (otherwise the UI's) and the ticker (otherwise its own).
  void setViewContext(ui::ViewContextPtr context) { context_ = std::move(context); }
  void setFrameScheduler(shell::FrameScheduler* frames) { frames_ = frames; }
  void setTicker(ui::FrameTicker* ticker) { ticker_ = ticker; }

 protected:
  virtual void attached() = 0;
  state::ProviderContainer& container() const { return *container_; }
  bool isAttached() const { return container_ != nullptr; }
  ui::ViewContextPtr viewContext();
  // Runs once after the current frame, unless the model is gone by then.
  void afterFrame(std::function<void()> step);
  ui::FrameTicker& ticker();
  std::shared_ptr<bool> aliveFlag() const { return alive_; }
  std::vector<state::ProviderSubscription> subscriptions_;

 private:
  state::ProviderContainer* container_ = nullptr;
  ui::ViewContextPtr context_;
  shell::FrameScheduler* frames_ = nullptr;
  ui::FrameTicker* ticker_ = nullptr;
  std::unique_ptr<ui::TimerFrameTicker> ownTicker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::screens
