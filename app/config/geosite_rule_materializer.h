#pragma once
// Geosite categories served to the core as local rule sets: "GEOSITE,cn,X"
// becomes "RULE-SET,__geosite_cn,X" over a file provider, and a DNS policy key
// "geosite:cn" becomes "rule-set:__geosite_cn"; each category's ".mrs" file is
// copied from the asset bundle into "<home>/geosite". A category the bundle does
// not carry, or whose file cannot be installed, loses its rules and policy
// entries. Categories reach a file path only once they are known members of
// the bundle's set, so no rule text can name a path of its own.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/config/core_config_generator.h"
#include "app/network/assets/asset_bundle.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/platform/file_operations.h"

namespace qirvo::config {

// The rule-set names a bundle carries come from the geo data files' own reading
// of its asset keys.
using network::geositeRuleSetsOf;

class GeositeRuleMaterializer final : public GeositeMaterializer {
 public:
  GeositeRuleMaterializer(std::shared_ptr<const network::AssetBundle> bundle,
                          std::shared_ptr<network::AssetUpdateClient> updateClient,  // may be null
                          std::function<std::set<std::string>()> assetGeositeRuleSets,
                          platform::FileOperations& files = platform::systemFileOperations());
  // Over the start's slot, read when a rule set is installed: the slot is
  // configured during start-up, after the services holding this were made.
  GeositeRuleMaterializer(std::shared_ptr<const network::UpdatableAssets> assets,
                          std::function<std::set<std::string>()> assetGeositeRuleSets,
                          platform::FileOperations& files = platform::systemFileOperations());

  QCoro::Task<GeositeMaterializeResult> materializeGeositeRules(QString homeDir, ConfigValue& map) override;
  QCoro::Task<void> materializeGeositeDnsPolicy(QString homeDir, ConfigValue& map) override;

  // True when the category's file is in place.
  QCoro::Task<bool> ensureGeositeRuleSet(QString homeDir, std::string category);
  QCoro::Task<bool> installGeositeMrs(std::string name, QString file);

 private:
  std::function<std::shared_ptr<const network::AssetBundle>()> bundle_;
  std::function<std::shared_ptr<network::AssetUpdateClient>()> updateClient_;
  std::function<std::set<std::string>()> ruleSets_;
  platform::FileOperations& files_;
};

// The materializer of this start over the geo manager's rule-set names and the
// start's bundle and update client, read from the slot at each installation
// (an installation before the slot is configured fails like a missing asset).
std::shared_ptr<GeositeRuleMaterializer> makeGeositeRuleMaterializer(
    std::shared_ptr<network::GeoFileManager> manager, std::shared_ptr<const network::UpdatableAssets> assets);

// The atomic, durable write of the platform: false on any failure, the old
// file then untouched and no temporary file left.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         platform::FileOperations& files = platform::systemFileOperations());
// The file's size; none when it does not exist or its status cannot be read.
std::optional<std::uintmax_t> statIfExists(const std::filesystem::path& file);

}  // namespace qirvo::config
