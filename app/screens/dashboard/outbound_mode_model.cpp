/*
 * The selected segment follows the stored configuration: the select actions never set mode_
 * themselves, and the switch moves when the provider reports the new mode. Selecting has two
 * effects, storing the mode at once and applying the configuration after a delay.
 */
#include "app/screens/dashboard/outbound_mode_model.h"

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::screens {

void selectOutboundMode(state::ProviderContainer& container, state::Mode mode) {
  auto applier = container.read(config::coreConfigApplierProvider);
  auto service = container.read(config::configApplyServiceProvider);
  async::spawnGuarded(applier->setMode(mode), "OutboundModeSwitch.setMode");
  // The callback holds the service itself, so it needs neither the container nor the model when it
  // runs later. Choosing global and then rule in quick succession stores twice but applies once.
  container.read(core::debouncerProvider)->run(state::FunctionTag::applyConfig, [service]() -> QCoro::Task<bool> {
    return service->applyConfig({.silence = true});
  });
}

void OutboundModeModel::attached() {
  subscriptions_.push_back(container().listen(
      state::clashConfigPatchProvider.select([](const config::ClashConfig& c) { return c.mode; }),
      [this](const state::Mode*, const state::Mode& mode) {
        mode_ = mode;
        emit modeChanged();
      },
      state::ListenOptions::immediately()));
}

void OutboundModeModel::selectRule() {
  if (isAttached()) selectOutboundMode(container(), state::Mode::rule);
}
void OutboundModeModel::selectGlobal() {
  if (isAttached()) selectOutboundMode(container(), state::Mode::global);
}

}  // namespace qirvo::screens
