/*
 * Carries out the plugin screens' operations and publishes their progress as the notifier's state.
 * Each named action wraps its arguments in an Operation closure and passes it to run(), which sets
 * loading, awaits the service call, invalidates the list providers, awaits the follow-up and then
 * stores done or the error. Errors from those steps end up in the state and a false answer instead
 * of being thrown to the caller. The silentApplyFollowUp factories build the closure that run()
 * awaits last.
 */
#include "app/plugins/actions/plugin_actions.h"

#include "app/core/control/control_providers.h"
#include "app/plugins/plugin_providers.h"

namespace qirvo::plugins {

PluginFollowUp silentApplyFollowUp(std::shared_ptr<config::ConfigApplyService> apply) {
  // The coroutine reads `apply` from the closure itself, so the std::function must outlive the
  // task; run() keeps it as a parameter in its own frame until the await ends.
  return [apply]() -> QCoro::Task<void> {
    auto run = apply->applyConfig({.silence = true});
    co_await std::move(run);
  };
}

PluginFollowUp silentApplyFollowUp(state::ProviderContainer& container) {
  std::shared_ptr<const state::ContainerLifetime> lifetime = container.lifetime();
  // Holds the lifetime record, not the container reference, because the follow-up runs after an
  // await and the container may be gone by then; that case throws and so fails the action.
  return [lifetime]() -> QCoro::Task<void> {
    if (!lifetime->container) throw state::StateError("the container of the plugin follow-up is gone");
    const std::shared_ptr<const core::CoreControlServices> services =
        lifetime->container->read(core::coreControlServicesProvider);
    const std::shared_ptr<config::ConfigApplyService> apply = services->configApply;
    auto run = apply->applyConfig({.silence = true});
    co_await std::move(run);
  };
}

QCoro::Task<NoPluginData> PluginActions::build() { co_return NoPluginData{}; }

QCoro::Task<bool> PluginActions::run(Operation operation, PluginFollowUp followUp, bool refreshMarketplace) {
  // Held across the awaits: the state may be disposed while they run, and the
  // lifetime check below must still find this object.
  const std::shared_ptr<PluginActions> self = shared_from_this();
  setState(state::AsyncValue<NoPluginData>::loading());
  try {
    const std::shared_ptr<PluginService> service = ref().read(pluginServiceProvider);
    auto task = operation(*service);
    co_await std::move(task);
    // Disposed while the service worked: the operation itself succeeded, so the answer is true,
    // but nothing is invalidated and the follow-up is skipped.
    if (!mounted()) co_return true;
    if (refreshMarketplace) ref().invalidate(marketplaceItemsProvider);
    ref().invalidate(installedPluginsProvider);
    // A follow-up that throws lands in the catch below: the action answers false although the
    // plugin operation has taken effect and the lists are already invalidated.
    if (followUp) {
      auto after = followUp();
      co_await std::move(after);
    }
    if (mounted()) setData(NoPluginData{});
    co_return true;
  } catch (...) {
    if (mounted()) setState(state::AsyncValue<NoPluginData>::error(std::current_exception()));
  }
  // Reached only through the catch. An error after disposal is not stored, yet the answer is still
  // false.
  co_return false;
}

QCoro::Task<bool> PluginActions::install(std::string pluginId, PluginFollowUp followUp) {
  Operation op = [pluginId](PluginService& s) { return s.install(pluginId); };
  auto task = run(std::move(op), std::move(followUp), true);
  co_return co_await std::move(task);
}

QCoro::Task<bool> PluginActions::uninstall(std::string pluginId, PluginFollowUp followUp) {
  Operation op = [pluginId](PluginService& s) { return s.uninstall(pluginId); };
  auto task = run(std::move(op), std::move(followUp), true);
  co_return co_await std::move(task);
}

QCoro::Task<bool> PluginActions::setEnabled(std::string pluginId, bool enabled, PluginFollowUp followUp) {
  Operation op = [pluginId, enabled](PluginService& s) { return s.setEnabled(pluginId, enabled); };
  // Install and uninstall pass true here; the other actions leave the marketplace list as it is
  // and refresh just the installed plugins.
  auto task = run(std::move(op), std::move(followUp), false);
  co_return co_await std::move(task);
}

QCoro::Task<bool> PluginActions::updateConfig(std::string pluginId, Map<std::string, OpenJson> config,
                                              PluginFollowUp followUp) {
  Operation op = [pluginId, config](PluginService& s) { return s.updatePluginConfig(pluginId, config); };
  auto task = run(std::move(op), std::move(followUp), false);
  co_return co_await std::move(task);
}

QCoro::Task<bool> PluginActions::reorder(std::vector<std::string> pluginIds, PluginFollowUp followUp) {
  Operation op = [pluginIds](PluginService& s) { return s.reorder(pluginIds); };
  auto task = run(std::move(op), std::move(followUp), false);
  co_return co_await std::move(task);
}

const state::AsyncNotifierProvider<PluginActions> pluginActionsProvider{"pluginActionsProvider"};

}  // namespace qirvo::plugins
