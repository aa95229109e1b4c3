#pragma once
// The geo data files as the core controller prepares them: the container's
// manager working in the application's home directory.
#include <QString>

#include <functional>
#include <memory>

#include "app/network/geo/geo_file_manager.h"
#include "app/network/geo_init.h"
#include "app/state/provider/provider.h"

namespace qirvo::network {

class GeoDataFiles final : public GeoDataPreparer {
 public:
  // homeDir is asked at each initGeoData; what it throws passes to the caller.
  GeoDataFiles(std::shared_ptr<GeoFileManager> manager, std::function<QString()> homeDir);

  QCoro::Task<GeoInitResult> initGeoData() override;
  QCoro::Task<GeoInitResult> initialize(QString directory, bool forceRepair = false) override;

  const std::shared_ptr<GeoFileManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<GeoFileManager> manager_;
  std::function<QString()> homeDir_;
};

// The application-support directory, which is the home directory of the app
// and its core unless the start names another (then the start overrides
// geoDataPreparerProvider). Throws when the platform offers none: the files
// must never land in the working directory.
QString defaultGeoHomeDir();

// Over geoFileManagerProvider and defaultGeoHomeDir; kept alive with the manager.
extern const state::Provider<std::shared_ptr<GeoDataPreparer>> geoDataPreparerProvider;

}  // namespace qirvo::network
