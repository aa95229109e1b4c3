/*
 * Passes the dashboard's requests on to the VPN, app and core controllers. Each method reads its
 * controller, awaits the matching call and hands back the result, so an exception from a
 * controller reaches whoever awaits the method.
 */
#include "app/screens/dashboard/dashboard_actions.h"

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/core/controller/core_controller.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/shell/registry/registry_core.h"

namespace qirvo::screens {

namespace {

// The methods touch ref_ only before their co_await; afterwards they rely on locals in the
// coroutine's frame.
class ControllerActions final : public DashboardActions {
 public:
  explicit ControllerActions(state::Ref ref) : ref_(std::move(ref)) {}

  QCoro::Task<> setRunning(ui::ViewContextPtr context, bool on) override {
    auto vpn = ref_.read(core::vpnControllerProvider);
    co_await vpn->setRunning(std::move(context), on);
  }
  QCoro::Task<> changeSystemProxy(bool enable) override {
    auto app = ref_.read(core::appControllerProvider);
    co_await app->changeSystemProxy(enable);
  }
  QCoro::Task<bool> changeTun(bool enable) override {
    auto app = ref_.read(core::appControllerProvider);
    co_return co_await app->changeTun(enable);
  }
  QCoro::Task<bool> authorizeTun() override {
    auto app = ref_.read(core::appControllerProvider);
    co_return co_await app->onTunBannerAuthorize();
  }
  QCoro::Task<proxies::Delay> getDelay(QString testUrl, QString proxyName) override {
    auto core = ref_.read(core::coreControllerProvider);
    // The strings are parameters held by value, so moving them on leaves the caller's copies
    // alone.
    co_return co_await core->getDelay(std::move(testUrl), std::move(proxyName));
  }

 private:
  // A copy of the provider's ref, kept because the controllers are read long after the provider's
  // build function has returned.
  state::Ref ref_;
};

}  // namespace

const state::Provider<std::shared_ptr<DashboardActions>> dashboardActionsProvider{
    "dashboardActionsProvider",
    [](state::Ref& ref) -> std::shared_ptr<DashboardActions> { return std::make_shared<ControllerActions>(ref); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::screens
