// What the apply run and the plugin screens ask of the plugin subsystem: the
// chain run over the configuration map, the installed plugins, the marketplace
// and the user's changes to the installed set. The identity form leaves every
// map as it is and has no plugins at all.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/plugins/models/plugin_models.h"
#include "app/state/provider/provider.h"
#include "app/state/provider/state_error.h"

namespace qirvo::plugins {

// The outcome of one chain run. config is normally a map but may be any value
// a script produced; the caller decides what to do with anything else.
struct PluginChainResult {
  nlohmann::ordered_json config = nullptr;
  std::vector<std::string> logs = {};
  bool success = true;
  int appliedCount = 0;  // plugins that ran, failed ones included
  std::optional<std::string> error = std::nullopt;
};

inline constexpr const char* kNoEnabledPluginsLog = "No enabled plugins to apply";
inline constexpr const char* kDnsPluginId = "dns-optimize";

class PluginService {
 public:
  virtual ~PluginService() = default;
  // Runs the enabled, compatible installed plugins in their order over config.
  virtual QCoro::Task<PluginChainResult> applyPlugins(nlohmann::ordered_json config) = 0;
  virtual QCoro::Task<std::vector<PluginDetail>> getInstalledPlugins() = 0;
  // Stores the settings of an installed plugin.
  virtual QCoro::Task<void> updatePluginConfig(std::string pluginId, Map<std::string, OpenJson> config) = 0;

  // The rest behaves, unless overridden, as a service whose catalogue is empty.
  virtual QCoro::Task<std::vector<PluginMarketplaceItem>> getMarketplaceItems();
  // Fails with "Plugin not found: <id>" without a plugin of that id.
  virtual QCoro::Task<void> install(std::string pluginId);
  virtual QCoro::Task<void> uninstall(std::string pluginId);
  virtual QCoro::Task<void> setEnabled(std::string pluginId, bool enabled);
  // The ids of all installed plugins in the order the user wants.
  virtual QCoro::Task<void> reorder(std::vector<std::string> pluginIds);
  // Whether the application may run the plugin.
  virtual bool isCompatible(const Plugin& plugin) const;
};

// The answer of a chain that ran nothing: the map as it came.
PluginChainResult unchangedByPlugins(nlohmann::ordered_json config);

// Nothing installed, nothing enabled: the map comes back unchanged.
class IdentityPluginService final : public PluginService {
 public:
  QCoro::Task<PluginChainResult> applyPlugins(nlohmann::ordered_json config) override;
  QCoro::Task<std::vector<PluginDetail>> getInstalledPlugins() override;
  QCoro::Task<void> updatePluginConfig(std::string pluginId, Map<std::string, OpenJson> config) override;
};

// The listen address of the DNS plugin: config's non-empty text "listen", else
// the non-empty text default of the first schema field keyed "listen".
std::optional<std::string> resolveDnsPluginListen(const PluginDetail& plugin, const Map<std::string, OpenJson>& config);

// The state error of a plugin missing from the catalogue.
state::StateError pluginNotFound(const std::string& pluginId);

// The plugin manager over the store (auto-dispose; plugin_providers.h has the
// other plugin providers).
extern const state::Provider<std::shared_ptr<PluginService>> pluginServiceProvider;

// The installed plugins the plugin screens show; invalidating it makes them
// read the list again.
class InstalledPluginsNotifier : public state::AsyncNotifier<std::vector<PluginDetail>> {
 public:
  QCoro::Task<std::vector<PluginDetail>> build() override;
};
extern const state::AsyncNotifierProvider<InstalledPluginsNotifier> installedPluginsProvider;

}  // namespace qirvo::plugins
