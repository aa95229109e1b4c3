#include "app/plugins/plugin_manager.h"

#include "app/plugins/chain/chain_providers.h"

#include <algorithm>
#include <set>

#include "app/shell/logging/app_logger.h"

namespace qirvo::plugins {

namespace {
void info(const std::string& text) {
  shell::appLogger().tagInfo(QString::fromLatin1(kPluginLogTag), QString::fromStdString(text));
}
void warn(const std::string& text) {
  shell::appLogger().tagWarn(QString::fromLatin1(kPluginLogTag), QString::fromStdString(text));
}
std::string inQuotes(const std::string& id) { return "\"" + id + "\""; }
}  // namespace

PluginManager::PluginManager(std::shared_ptr<PluginRepository> repository, std::string appVersion,
                             std::shared_ptr<PluginChainExecutor> executor)
    : repository_(std::move(repository)), appVersion_(std::move(appVersion)), executor_(std::move(executor)) {}

bool PluginManager::isCompatible(const Plugin& plugin) const { return plugin.isCompatibleWith(appVersion_); }

void PluginManager::requireCompatible(const Plugin& plugin) const {
  if (isCompatible(plugin)) return;
  throw state::StateError("Plugin " + inQuotes(plugin.id) + " requires app version " + plugin.minAppVersion.value_or("") +
                          " or later");
}

QCoro::Task<PluginChainResult> PluginManager::applyPlugins(nlohmann::ordered_json config) {
  if (!executor_) co_return unchangedByPlugins(std::move(config));
  auto installed = getInstalledPlugins();
  std::vector<PluginDetail> details = co_await installed;
  std::erase_if(details, [this](const PluginDetail& d) {
    return !d.installed || !d.installed->enabled || !isCompatible(d.plugin) || d.plugin.script.empty();
  });
  if (details.empty()) co_return unchangedByPlugins(std::move(config));
  auto chain = executor_->run(scriptMapFrom(std::move(config)), std::move(details));
  PluginExecutionReport report = co_await chain;
  PluginChainResult result{configFrom(report.config), std::move(report.logs), report.success,
                           static_cast<int>(report.outcomes.size()), report.error};
  co_return result;
}

QCoro::Task<std::optional<Plugin>> PluginManager::findPlugin(std::string pluginId) {
  auto task = repository_->loadCatalogue();
  const std::shared_ptr<const PluginCatalogue> catalogue = co_await std::move(task);
  const Plugin* plugin = catalogue->find(pluginId);
  co_return plugin ? std::optional<Plugin>(*plugin) : std::nullopt;
}

QCoro::Task<void> PluginManager::ensureRequiredAndSeeded(std::vector<Plugin> plugins) {
  std::function<bool(const Plugin&)> compatible = [this](const Plugin& p) { return isCompatible(p); };
  auto seed = repository_->seedPreinstalled(std::move(compatible));
  co_await std::move(seed);
  auto required = installRequired(std::move(plugins));
  co_await std::move(required);
}

QCoro::Task<void> PluginManager::installRequired(std::vector<Plugin> plugins) {
  if (plugins.empty()) co_return;
  std::vector<std::string> required;
  for (const Plugin& plugin : plugins)
    if (plugin.isRequired && isCompatible(plugin)) required.push_back(plugin.id);
  auto readTask = repository_->readInstalled();
  std::vector<PluginDetail> details = co_await std::move(readTask);
  std::size_t missing = 0;
  for (const std::string& id : required) {
    const bool installed =
        std::any_of(details.begin(), details.end(), [&](const PluginDetail& d) { return d.plugin.id == id; });
    if (installed) continue;
    auto install = repository_->install(id);
    co_await std::move(install);
    ++missing;
  }
  if (missing > 0) {
    auto again = repository_->readInstalled();
    details = co_await std::move(again);
    info("Installed " + std::to_string(missing) + " required plugin(s)");
  }
  auto normalize = normalizeInstalled(std::move(details));
  co_await std::move(normalize);
}

QCoro::Task<void> PluginManager::normalizeInstalled(std::vector<PluginDetail> details) {
  if (details.empty()) co_return;
  std::stable_sort(details.begin(), details.end(),
                   [](const PluginDetail& a, const PluginDetail& b) { return a.compareTo(b) < 0; });
  std::vector<InstalledPlugin> records;
  bool changed = false;
  for (std::size_t i = 0; i < details.size(); ++i) {
    const InstalledPlugin& stored = *details[i].installed;
    const bool forcedOn = details[i].plugin.isRequired && isCompatible(details[i].plugin);
    InstalledPlugin record = stored.with(&InstalledPlugin::order, TruncatingInt(static_cast<std::int64_t>(i)))
                                 .with(&InstalledPlugin::enabled, forcedOn || stored.enabled);
    changed = changed || record.order != stored.order || record.enabled != stored.enabled;
    records.push_back(std::move(record));
  }
  if (!changed) co_return;
  auto save = repository_->saveNormalized(std::move(records));
  co_await std::move(save);
  info("Normalized installed plugins");
}

QCoro::Task<std::vector<PluginDetail>> PluginManager::getInstalledPlugins() {
  const PluginRepository::Pass sharedRead(*repository_);
  auto load = repository_->loadOfficialPlugins();
  std::vector<Plugin> plugins = co_await std::move(load);
  auto pass = ensureRequiredAndSeeded(std::move(plugins));
  co_await std::move(pass);
  auto read = repository_->readInstalled();
  co_return co_await std::move(read);
}

QCoro::Task<std::vector<PluginMarketplaceItem>> PluginManager::getMarketplaceItems() {
  const PluginRepository::Pass sharedRead(*repository_);
  auto load = repository_->loadOfficialPlugins();
  std::vector<Plugin> plugins = co_await std::move(load);
  auto pass = ensureRequiredAndSeeded(plugins);
  co_await std::move(pass);
  auto read = repository_->readInstalled();
  const std::vector<PluginDetail> details = co_await std::move(read);
  std::set<std::string> installed;
  for (const PluginDetail& d : details) installed.insert(d.plugin.id);
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const Plugin& a, const Plugin& b) { return compareMarketplacePlugins(a, b) < 0; });
  std::vector<PluginMarketplaceItem> items;
  for (const Plugin& plugin : plugins)
    items.push_back(PluginMarketplaceItem{.plugin = plugin, .isInstalled = installed.count(plugin.id) > 0});
  co_return items;
}

QCoro::Task<void> PluginManager::install(std::string pluginId) {
  auto find = findPlugin(pluginId);
  const std::optional<Plugin> plugin = co_await std::move(find);
  if (plugin) requireCompatible(*plugin);
  auto install = repository_->install(pluginId);
  co_await std::move(install);
  info("Installed plugin " + pluginId);
}

QCoro::Task<void> PluginManager::uninstall(std::string pluginId) {
  auto find = findPlugin(pluginId);
  const std::optional<Plugin> plugin = co_await std::move(find);
  if (plugin && plugin->isRequired) {
    warn("Plugin " + inQuotes(pluginId) + " is required and cannot be uninstalled");
    co_return;
  }
  auto uninstall = repository_->uninstall(pluginId);
  co_await std::move(uninstall);
  info("Uninstalled plugin " + pluginId);
}

QCoro::Task<void> PluginManager::setEnabled(std::string pluginId, bool enabled) {
  auto find = findPlugin(pluginId);
  const std::optional<Plugin> plugin = co_await std::move(find);
  if (plugin && !isCompatible(*plugin)) {
    warn("Plugin " + inQuotes(pluginId) + " requires app version " + plugin->minAppVersion.value_or("") + " or later");
    co_return;
  }
  if (plugin && plugin->isRequired) {
    auto on = repository_->setEnabled(pluginId, true);
    co_await std::move(on);
    if (!enabled) warn("Plugin " + inQuotes(pluginId) + " is required and cannot be disabled");
    co_return;
  }
  auto set = repository_->setEnabled(pluginId, enabled);
  co_await std::move(set);
  info(std::string(enabled ? "Enabled" : "Disabled") + " plugin " + pluginId);
}

QCoro::Task<void> PluginManager::updatePluginConfig(std::string pluginId, Map<std::string, OpenJson> config) {
  auto find = findPlugin(pluginId);
  const std::optional<Plugin> plugin = co_await std::move(find);
  if (plugin) requireCompatible(*plugin);
  auto set = repository_->setConfig(pluginId, std::move(config));
  co_await std::move(set);
  info("Updated config for plugin " + pluginId);
}

QCoro::Task<void> PluginManager::reorder(std::vector<std::string> pluginIds) {
  auto reorder = repository_->reorder(std::move(pluginIds));
  co_await std::move(reorder);
  auto load = repository_->loadOfficialPlugins();
  std::vector<Plugin> plugins = co_await std::move(load);
  auto required = installRequired(std::move(plugins));
  co_await std::move(required);
  info("Updated plugin order");
}

}  // namespace qirvo::plugins
