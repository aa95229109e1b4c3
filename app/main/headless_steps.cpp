/*
 * Binds the core and VPN steps of the headless entries to one provider container. Each step looks
 * its object up when called and holds it in a local shared pointer across the await, so it cannot
 * be destroyed in mid-call.
 */
#include "app/main/headless_steps.h"

#include <memory>

#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/shell/registry/registry_core.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::app {

// The reference does not keep the controller alive, so the caller must hold it until this task is
// done.
QCoro::Task<void> syncVpnRunState(core::VpnController& controller) {
  auto refreshed = controller.refreshRunState(false);
  co_await refreshed;
}

namespace {

// The container outlives every entry step, so the steps keep only its address.
HeadlessSteps containerSteps(state::ProviderContainer* container) {
  // The lambdas below are coroutines whose captures live in the closure, not in the coroutine
  // frame: whoever calls a step must keep this HeadlessSteps alive until the returned task is
  // done.
  HeadlessSteps steps;
  steps.preloadCore = [container]() -> QCoro::Task<QString> {
    std::shared_ptr<core::CoreController> controller = container->read(core::coreControllerProvider);
    QString text = co_await controller->preload();
    co_return text;
  };
  steps.initCore = [container](int version) -> QCoro::Task<core::CoreInitResult> {
    std::shared_ptr<core::CoreController> controller = container->read(core::coreControllerProvider);
    core::CoreInitResult result = co_await controller->init(version);
    co_return result;
  };
  steps.startVpn = [container]() -> QCoro::Task<void> {
    std::shared_ptr<core::VpnLifecycle> lifecycle = container->read(core::vpnLifecycleProvider);
    co_await lifecycle->handleStart();
  };
  steps.syncVpnRunState = [container]() -> QCoro::Task<void> {
    std::shared_ptr<core::VpnController> controller = container->read(core::vpnControllerProvider);
    co_await app::syncVpnRunState(*controller);
  };
  return steps;
}

}  // namespace

const state::Provider<HeadlessSteps> headlessStepsProvider{
    "headlessStepsProvider", [](state::Ref& ref) { return containerSteps(&ref.container()); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::app
