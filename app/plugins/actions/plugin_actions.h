// The state behind the plugin screens' buttons and switches: loading while an
// operation runs, failed with its error, done otherwise. After an operation
// the plugin lists load again and the follow-up (the screens' silent
// configuration run) runs. A closed screen gets true and nothing reloads.
//
//   auto actions = container.readNotifier(pluginActionsProvider);
//   bool ok = co_await actions->setEnabled(id, false, silentApplyFollowUp(container));
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/apply/config_apply_service.h"
#include "app/plugins/plugin_service.h"
#include "app/state/provider/provider.h"

namespace qirvo::plugins {

// Runs after a successful operation; none is allowed.
using PluginFollowUp = std::function<QCoro::Task<void>()>;

// The follow-up every plugin screen passes: a silent configuration run (its
// failure fails the action; its false answer does not).
PluginFollowUp silentApplyFollowUp(std::shared_ptr<config::ConfigApplyService> apply);
// The same over the apply service of the container's core-control services,
// looked up when the follow-up runs.
PluginFollowUp silentApplyFollowUp(state::ProviderContainer& container);

// The value of the actions' state: there is none beyond done, loading or failed.
struct NoPluginData {
  bool operator==(const NoPluginData&) const = default;
};

class PluginActions : public state::AsyncNotifier<NoPluginData>,
                      public std::enable_shared_from_this<PluginActions> {
 public:
  using Operation = std::function<QCoro::Task<void>(PluginService&)>;

  QCoro::Task<NoPluginData> build() override;

  QCoro::Task<bool> install(std::string pluginId, PluginFollowUp followUp);
  QCoro::Task<bool> uninstall(std::string pluginId, PluginFollowUp followUp);
  QCoro::Task<bool> setEnabled(std::string pluginId, bool enabled, PluginFollowUp followUp);
  QCoro::Task<bool> updateConfig(std::string pluginId, Map<std::string, OpenJson> config, PluginFollowUp followUp);
  QCoro::Task<bool> reorder(std::vector<std::string> pluginIds, PluginFollowUp followUp);

  // The shared body: true on success, also when the state was disposed meanwhile.
  QCoro::Task<bool> run(Operation operation, PluginFollowUp followUp, bool refreshMarketplace);
};

extern const state::AsyncNotifierProvider<PluginActions> pluginActionsProvider;

}  // namespace qirvo::plugins
