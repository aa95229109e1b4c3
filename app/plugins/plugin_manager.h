// The plugin manager: the store under the plugin rules. Before it gives out a
// list it makes the installed set agree with the catalogue (preinstalled
// plugins installed once, required ones installed and on, orders 0..n-1);
// required plugins stay installed and on, and a plugin that needs a newer
// application can be neither installed, configured nor switched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/plugins/plugin_service.h"
#include "app/plugins/store/plugin_repository.h"

namespace qirvo::plugins {

class PluginChainExecutor;

class PluginManager final : public PluginService {
 public:
  // Without an executor the map passes every chain run unchanged.
  PluginManager(std::shared_ptr<PluginRepository> repository, std::string appVersion,
                std::shared_ptr<PluginChainExecutor> executor = nullptr);

  // Runs the enabled, compatible installed plugins with a script.
  QCoro::Task<PluginChainResult> applyPlugins(nlohmann::ordered_json config) override;
  QCoro::Task<std::vector<PluginDetail>> getInstalledPlugins() override;
  QCoro::Task<std::vector<PluginMarketplaceItem>> getMarketplaceItems() override;
  QCoro::Task<void> install(std::string pluginId) override;
  QCoro::Task<void> uninstall(std::string pluginId) override;
  QCoro::Task<void> setEnabled(std::string pluginId, bool enabled) override;
  QCoro::Task<void> updatePluginConfig(std::string pluginId, Map<std::string, OpenJson> config) override;
  QCoro::Task<void> reorder(std::vector<std::string> pluginIds) override;

  // The consistency pass.
  QCoro::Task<void> ensureRequiredAndSeeded(std::vector<Plugin> plugins);
  QCoro::Task<void> installRequired(std::vector<Plugin> plugins);
  QCoro::Task<void> normalizeInstalled(std::vector<PluginDetail> details);

  bool isCompatible(const Plugin& plugin) const override;
  // Throws the state error `Plugin "<id>" requires app version <min> or later`.
  void requireCompatible(const Plugin& plugin) const;

  const std::string& appVersion() const { return appVersion_; }
  const std::shared_ptr<PluginRepository>& repository() const { return repository_; }

 private:
  QCoro::Task<std::optional<Plugin>> findPlugin(std::string pluginId);

  std::shared_ptr<PluginRepository> repository_;
  std::string appVersion_;
  std::shared_ptr<PluginChainExecutor> executor_;
};

}  // namespace qirvo::plugins
