#include "app/plugins/plugin_service.h"

namespace qirvo::plugins {

state::StateError pluginNotFound(const std::string& pluginId) { return state::StateError("Plugin not found: " + pluginId); }

QCoro::Task<std::vector<PluginMarketplaceItem>> PluginService::getMarketplaceItems() { co_return {}; }
QCoro::Task<void> PluginService::install(std::string pluginId) { throw pluginNotFound(pluginId); co_return; }
QCoro::Task<void> PluginService::uninstall(std::string) { co_return; }
QCoro::Task<void> PluginService::setEnabled(std::string, bool) { co_return; }
QCoro::Task<void> PluginService::reorder(std::vector<std::string>) { co_return; }
bool PluginService::isCompatible(const Plugin&) const { return true; }

PluginChainResult unchangedByPlugins(nlohmann::ordered_json config) {
  return PluginChainResult{.config = std::move(config), .logs = {kNoEnabledPluginsLog}};
}

QCoro::Task<PluginChainResult> IdentityPluginService::applyPlugins(nlohmann::ordered_json config) {
  co_return unchangedByPlugins(std::move(config));
}

QCoro::Task<std::vector<PluginDetail>> IdentityPluginService::getInstalledPlugins() { co_return {}; }

QCoro::Task<void> IdentityPluginService::updatePluginConfig(std::string, Map<std::string, OpenJson>) { co_return; }

namespace {
std::optional<std::string> nonEmptyText(const records::Json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return std::nullopt;
}
}  // namespace

std::optional<std::string> resolveDnsPluginListen(const PluginDetail& plugin, const Map<std::string, OpenJson>& config) {
  if (const OpenJson* listen = config.find("listen"))
    if (auto text = nonEmptyText(listen->json())) return text;
  if (!plugin.plugin.configSchema) return std::nullopt;
  for (const PluginConfigField& field : plugin.plugin.configSchema->fields) {
    if (field.key != "listen") continue;
    if (!field.defaultValue) return std::nullopt;
    return nonEmptyText(field.defaultValue->json());
  }
  return std::nullopt;
}

}  // namespace qirvo::plugins
