#include "app/plugins/plugin_providers.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/network/geo/geo_file_manager.h"
#include "app/plugins/chain/chain_providers.h"
#include "app/plugins/plugin_manager.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/persist/persist_providers.h"

namespace qirvo::plugins {

std::string manifestLocaleFor(const std::optional<std::string>& setting, const QLocale& system) {
  if (setting) return *setting;
  const QString language = QLocale::languageToCode(system.language());
  if (system.territory() == QLocale::AnyTerritory) return language.toStdString();
  return (language + QLatin1Char('_') + QLocale::territoryToCode(system.territory())).toStdString();
}

const state::Provider<std::shared_ptr<const async::Clock>> pluginClockProvider{
    "pluginClockProvider",
    [](state::Ref&) -> std::shared_ptr<const async::Clock> { return std::make_shared<async::SystemClock>(); },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<PluginRepository>> pluginRepositoryProvider{
    "pluginRepositoryProvider", [](state::Ref& ref) {
      const state::AppSettingProps settings = ref.watch(state::appSettingProvider);
      auto repository = std::make_shared<PluginRepository>(ref.read(state::secureStorageProvider),
                                                           ref.read(network::updatableAssetsProvider),
                                                           manifestLocaleFor(settings.locale, QLocale::system()),
                                                           ref.read(pluginClockProvider));
      // Work still queued for it when the container goes (the lists of the
      // plugin pages at the app's exit) ends then.
      repository->closeWith(ref.container().lifetime());
      return repository;
    }};

const state::Provider<std::shared_ptr<PluginService>> pluginServiceProvider{
    "pluginServiceProvider", [](state::Ref& ref) -> std::shared_ptr<PluginService> {
      const shell::PlatformInfo platform = ref.watch(shell::platformInfoProvider);
      return std::make_shared<PluginManager>(ref.watch(pluginRepositoryProvider),
                                             platform.packageInfo.version.toStdString(),
                                             ref.read(pluginChainExecutorProvider));
    }};

QCoro::Task<std::vector<PluginDetail>> InstalledPluginsNotifier::build() {
  const std::shared_ptr<PluginService> service = ref().watch(pluginServiceProvider);
  auto task = service->getInstalledPlugins();
  co_return co_await std::move(task);
}

const state::AsyncNotifierProvider<InstalledPluginsNotifier> installedPluginsProvider{"installedPluginsProvider"};

QCoro::Task<std::vector<PluginMarketplaceItem>> MarketplaceItemsNotifier::build() {
  const std::shared_ptr<PluginService> service = ref().watch(pluginServiceProvider);
  auto task = service->getMarketplaceItems();
  co_return co_await std::move(task);
}

const state::AsyncNotifierProvider<MarketplaceItemsNotifier> marketplaceItemsProvider{"marketplaceItemsProvider"};

namespace {
// The marketplace list once loaded; empty while it loads or failed.
std::vector<PluginMarketplaceItem> loadedItems(const state::Ref& ref) {
  const state::AsyncValue<std::vector<PluginMarketplaceItem>> items = ref.watch(marketplaceItemsProvider);
  if (items.kind() != state::AsyncValue<std::vector<PluginMarketplaceItem>>::Kind::data) return {};
  return *items.valueOrNull();
}
}  // namespace

const state::ProviderFamily<std::vector<PluginMarketplaceItem>, std::optional<std::string>>
    filteredMarketplaceItemsProvider{
        "filteredMarketplaceItemsProvider", [](state::Ref& ref, const std::optional<std::string>& tag) {
          std::vector<PluginMarketplaceItem> items = loadedItems(ref);
          if (!tag || tag->empty()) return items;
          std::erase_if(items, [&](const PluginMarketplaceItem& item) {
            return std::find(item.plugin.tags.begin(), item.plugin.tags.end(), *tag) == item.plugin.tags.end();
          });
          return items;
        }};

std::vector<std::string> marketplaceTags(const std::vector<PluginMarketplaceItem>& items) {
  static constexpr std::array<const char*, 10> kKnown = {"streaming", "common", "games",   "study",       "dns",
                                                         "gaming",    "adblock", "privacy", "proxy-group", "rules"};
  std::vector<std::string> seen;
  for (const PluginMarketplaceItem& item : items)
    for (const std::string& tag : item.plugin.tags)
      if (std::find(seen.begin(), seen.end(), tag) == seen.end()) seen.push_back(tag);
  std::vector<std::string> tags;
  for (const char* known : kKnown)
    if (std::find(seen.begin(), seen.end(), known) != seen.end()) tags.emplace_back(known);
  for (const std::string& tag : seen)
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  return tags;
}

const state::Provider<std::vector<std::string>> availablePluginTagsProvider{
    "availablePluginTagsProvider", [](state::Ref& ref) { return marketplaceTags(loadedItems(ref)); }};

const state::Provider<int> enabledPluginCountProvider{"enabledPluginCountProvider", [](state::Ref& ref) {
  const state::AsyncValue<std::vector<PluginDetail>> installed = ref.watch(installedPluginsProvider);
  if (installed.kind() != state::AsyncValue<std::vector<PluginDetail>>::Kind::data) return 0;
  const std::string version = ref.watch(shell::platformInfoProvider).packageInfo.version.toStdString();
  int count = 0;
  for (const PluginDetail& detail : *installed.valueOrNull())
    if (detail.installed && detail.installed->enabled && detail.plugin.isCompatibleWith(version)) ++count;
  return count;
}};

}  // namespace qirvo::plugins
