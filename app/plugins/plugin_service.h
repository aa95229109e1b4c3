// What the apply run and the plugin screens ask of the plugin subsystem: the
// chain run over the configuration map, the installed plugins and their stored
// settings. Until the plugin manager exists the container gives the identity
// form, which leaves every map as it is and has nothing installed.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/plugins/models/plugin_models.h"
#include "app/state/provider/provider.h"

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
};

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

extern const state::Provider<std::shared_ptr<PluginService>> pluginServiceProvider;

// The installed plugins the plugin screens show; invalidating it makes them
// read the list again.
class InstalledPluginsNotifier : public state::AsyncNotifier<std::vector<PluginDetail>> {
 public:
  QCoro::Task<std::vector<PluginDetail>> build() override;
};
extern const state::AsyncNotifierProvider<InstalledPluginsNotifier> installedPluginsProvider;

}  // namespace qirvo::plugins
