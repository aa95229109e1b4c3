#pragma once
// What the user is told around a VPN start: the notice about conflicting
// network software, and the messages of a start that could not begin or that
// the platform refused. Messages appear only while the place in the interface
// that asked is still attached, and never in service mode.
#include <QCoroTask>
#include <QString>

#include <memory>

#include "app/core/lifetime_token.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::state {
class ProviderContainer;
}
namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::core {

class VpnStartNotices {
 public:
  VpnStartNotices(state::ProviderContainer& container, std::shared_ptr<ui::DialogPresenter> presenter);
  ~VpnStartNotices();
  VpnStartNotices(const VpnStartNotices&) = delete;
  VpnStartNotices& operator=(const VpnStartNotices&) = delete;

  // The detector's finding handed to the notice controller; the outcome never
  // blocks a start.
  QCoro::Task<> checkNetworkConflicts();
  // "Checking...": start-up had not finished in time.
  void showNotReady(const ui::ViewContextPtr& context);
  // The message for a start the platform refused; none for the other results.
  void showStartResult(const ui::ViewContextPtr& context, VpnStartResult result);

 private:
  void show(const ui::ViewContextPtr& context, const QString& text);

  state::ProviderContainer& container_;
  std::shared_ptr<ui::DialogPresenter> presenter_;
  LifetimeAnchor<VpnStartNotices> lifetime_{*this};
};

}  // namespace qirvo::core
