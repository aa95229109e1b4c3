// The configuration applier over the core controller: the one object that
// writes configuration into the running core (see core_config_applier.h).
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config/apply/core_config_applier.h"
#include "app/config/port_registry.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {
class CoreController;
}
namespace qirvo::ui {
class AsyncActionRunner;
}

namespace qirvo::config {

class CoreControllerConfigApplier final : public CoreConfigApplier {
 public:
  struct Actions {
    // Runs after every accepted push; a failure fails the push.
    std::function<QCoro::Task<void>()> refreshGroups;
    std::function<QCoro::Task<void>()> refreshProviders;
    // The effective proxy mode for these switches (none: the stored setting).
    std::function<QCoro::Task<core::ProxyModeState>(std::optional<bool> tun, std::optional<bool> systemProxy)>
        refreshProxyMode;
  };

  CoreControllerConfigApplier(state::ProviderContainer& container, core::CoreController& controller,
                              std::shared_ptr<ui::AsyncActionRunner> guard, Actions actions,
                              PortRegistrySettings portSettings = {});

  QCoro::Task<bool> applyConfig(std::string configText, bool silence, bool skipIfConfigUnchanged) override;
  QCoro::Task<ClashConfig> resolvePortsIfStopped(ClashConfig patch) override;
  QCoro::Task<ClashConfig> applyEffectiveTun(ClashConfig patch) override;
  QCoro::Task<void> applyUpdateParams() override;
  QCoro::Task<void> setMode(state::Mode mode) override;
  QCoro::Task<void> rememberCurrentGroup(std::string name) override;

  // Pushes the text unless it is unchanged and still in force.
  QCoro::Task<void> setupIfChanged(std::string configText, bool skipIfConfigUnchanged);
  // False without asking the core when the controller has not been set up in
  // its current epoch; a failing probe counts as not ready.
  QCoro::Task<bool> isCoreConfigReady();
  // Claims the patch's listener ports and gives the patch with moved ports and
  // the "vuvadar-in" listener; publishes that listener's port.
  QCoro::Task<ClashConfig> resolvePorts(ClashConfig patch);

  const std::optional<std::string>& lastDigest() const { return lastDigest_; }
  PortRegistry& registry() { return registry_; }

 private:
  QCoro::Task<ClashConfig> resolvePortsLocked(ClashConfig patch);
  // Resolves while stopped and saves a patch whose ports moved; true when it did.
  QCoro::Task<bool> resolveAndSaveIfStopped(ClashConfig patch, ClashConfig* resolved);
  QCoro::Task<bool> tunAllowed(bool tunWanted);

  state::ProviderContainer& container_;
  core::CoreController& controller_;
  std::shared_ptr<ui::AsyncActionRunner> guard_;
  Actions actions_;
  PortRegistry registry_;
  std::optional<std::string> lastDigest_;
};

}  // namespace qirvo::config
