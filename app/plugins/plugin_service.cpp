#include "app/plugins/plugin_service.h"

namespace qirvo::plugins {

QCoro::Task<PluginChainResult> IdentityPluginService::applyPlugins(nlohmann::ordered_json config) {
  co_return PluginChainResult{.config = std::move(config), .logs = {kNoEnabledPluginsLog}};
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

const state::Provider<std::shared_ptr<PluginService>> pluginServiceProvider{
    "pluginServiceProvider", [](state::Ref&) -> std::shared_ptr<PluginService> {
      return std::make_shared<IdentityPluginService>();
    },
    state::Lifetime::keepAlive};

QCoro::Task<std::vector<PluginDetail>> InstalledPluginsNotifier::build() {
  auto service = ref().watch(pluginServiceProvider);
  co_return co_await service->getInstalledPlugins();
}

const state::AsyncNotifierProvider<InstalledPluginsNotifier> installedPluginsProvider{"installedPluginsProvider"};

}  // namespace qirvo::plugins
