#include "app/network/geo/geo_data_files.h"

#include <stdexcept>

#include "app/shell/settings/shared_settings.h"

namespace qirvo::network {

GeoDataFiles::GeoDataFiles(std::shared_ptr<GeoFileManager> manager, std::function<QString()> homeDir)
    : manager_(std::move(manager)), homeDir_(std::move(homeDir)) {}

QCoro::Task<GeoInitResult> GeoDataFiles::initGeoData() {
  // The manager stays alive across the awaits even if the container lets go.
  const std::shared_ptr<GeoFileManager> manager = manager_;
  auto prepared = network::initGeoData(*manager, homeDir_);
  co_return co_await prepared;
}

QCoro::Task<GeoInitResult> GeoDataFiles::initialize(QString directory, bool forceRepair) {
  const std::shared_ptr<GeoFileManager> manager = manager_;
  auto initialized = manager->initialize(std::move(directory), forceRepair);
  co_return co_await initialized;
}

QString defaultGeoHomeDir() {
  QString dir = platform::applicationSupportDirectory();
  if (dir.isEmpty()) throw std::runtime_error("No application-support directory for the geo data files");
  return dir;
}

const state::Provider<std::shared_ptr<GeoDataPreparer>> geoDataPreparerProvider{
    "geoDataPreparerProvider",
    [](state::Ref& ref) -> std::shared_ptr<GeoDataPreparer> {
      return std::make_shared<GeoDataFiles>(ref.read(geoFileManagerProvider), defaultGeoHomeDir);
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network
