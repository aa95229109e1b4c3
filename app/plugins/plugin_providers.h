// The plugin state the plugin pages read. All auto-dispose: a repository (and
// with it the catalogue, read in the manifest locale) lives while something
// watches it, and any change of the application settings builds a new one.
#pragma once

#include <QLocale>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/plugin_service.h"
#include "app/plugins/store/plugin_repository.h"
#include "app/state/async/clock.h"
#include "app/state/provider/provider.h"

namespace qirvo::plugins {

// The language setting when set, else the system's language_COUNTRY (the
// language alone when the system gives no country).
std::string manifestLocaleFor(const std::optional<std::string>& setting, const QLocale& system);

// The clock of installation times (keep-alive; tests put a fake one here).
extern const state::Provider<std::shared_ptr<const async::Clock>> pluginClockProvider;

extern const state::Provider<std::shared_ptr<PluginRepository>> pluginRepositoryProvider;

class MarketplaceItemsNotifier : public state::AsyncNotifier<std::vector<PluginMarketplaceItem>> {
 public:
  QCoro::Task<std::vector<PluginMarketplaceItem>> build() override;
};
extern const state::AsyncNotifierProvider<MarketplaceItemsNotifier> marketplaceItemsProvider;

// The marketplace items carrying the tag exactly (all of them for none or an
// empty tag); empty while the marketplace loads or failed.
extern const state::ProviderFamily<std::vector<PluginMarketplaceItem>, std::optional<std::string>>
    filteredMarketplaceItemsProvider;

// The tags of the marketplace: the known ones first in their fixed order, then
// the others as they first appear.
std::vector<std::string> marketplaceTags(const std::vector<PluginMarketplaceItem>& items);
extern const state::Provider<std::vector<std::string>> availablePluginTagsProvider;

// Installed, enabled and compatible; 0 while the list loads or failed.
extern const state::Provider<int> enabledPluginCountProvider;

}  // namespace qirvo::plugins
