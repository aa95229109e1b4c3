// The official plugins read from the sealed assets: every listed manifest in
// folder-name order, each with its script; a plugin that fails to load is left
// out with a warning and the others load.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/network/assets/asset_bundle.h"
#include "app/plugins/catalogue/encrypted_asset_loader.h"
#include "app/plugins/models/plugin_models.h"

namespace qirvo::plugins {

inline constexpr const char* kPluginLogTag = "PLUGIN";

struct PluginCatalogue {
  std::vector<Plugin> plugins;
  // Folders whose manifest is listed but whose plugin did not load (a damaged
  // or missing asset, no box): their stored records and seeds are kept, not
  // taken for plugins that left the catalogue.
  std::set<std::string> unloadedIds;

  const Plugin* find(std::string_view id) const;
  // The id names a plugin that is or should be there.
  bool lists(std::string_view id) const { return find(id) || unloadedIds.count(std::string(id)) > 0; }
};

// None when the load as a whole failed (the listing cannot be read, a
// "scriptFile" that is not a text); the warning is logged.
std::optional<PluginCatalogue> loadOfficialCatalogue(const network::AssetBundle& bundle,
                                                     const EncryptedAssetLoader& loader, std::string_view locale);

}  // namespace qirvo::plugins
