#pragma once
// The core's geo databases in its home directory: checked against the assets
// of this start, repaired from the bundle through a ".tmp" sibling and one
// rename, and reported on when initialisation fails. Also answers which
// geosite rule sets the bundle carries.
//
// File reads, hashing and writes run on the manager's own worker thread, one
// job at a time in list order; results come back on the event loop.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/network/assets/asset_bundle.h"
#include "app/network/assets/file_worker.h"
#include "app/network/geo_init.h"
#include "app/platform/file_operations.h"
#include "app/state/enums/other_enums.h"
#include "app/state/provider/provider.h"

namespace qirvo::network {

using state::GeoFileStatus;

struct GeoFileCheck {
  QString name;
  GeoFileStatus status = GeoFileStatus::ok;
  std::optional<std::int64_t> size;
  std::optional<QString> error;

  // One report line: "✓ GEOIP.metadb (1.0 KB)", "✗ ASN.mmdb: 文件缺失", ...
  QString describe() const;
  bool operator==(const GeoFileCheck&) const = default;
};

// "1023 B", "1.0 KB", "1.0 MB".
QString formatByteSize(std::int64_t bytes);
// "2025-03-01 09:30:12.345" in local time, with three more digits of
// microseconds only when they are not zero.
QString formatReportTime(std::chrono::system_clock::time_point time);

// One "GEO" line: an error (with the trace), else a warning, else info.
void logGeo(const QString& message, bool error = false, bool warning = false, const QString& stackTrace = {});

// The set of lower-cased rule-set names of the keys under "assets/data/geosite/"
// ending ".mrs".
std::set<std::string> geositeRuleSetsOf(const std::vector<QString>& assetKeys);

// The file calls of the manager; tests replace any of them.
struct GeoFileSystem {
  platform::FileOperations* files = &platform::systemFileOperations();
  // Creates the directory with all missing ancestors; throws on failure.
  std::function<void(const std::filesystem::path&)> createDirectories;
  std::function<std::chrono::system_clock::time_point()> now;
};

class GeoFileManager {
 public:
  static inline const QStringList kManagedFiles{QStringLiteral("GEOIP.metadb"), QStringLiteral("ASN.mmdb")};

  explicit GeoFileManager(std::shared_ptr<const UpdatableAssets> assets, GeoFileSystem system = {});

  // The managed files, then the "geosite" directory; throws only when that
  // directory cannot be created.
  QCoro::Task<GeoInitResult> initialize(QString directory, bool forceRepair = false);
  QCoro::Task<GeoInitResult> initFiles(QString directory, QStringList names, bool forceRepair);
  QCoro::Task<std::vector<GeoFileCheck>> verifyAll(QString directory, QStringList names);
  QCoro::Task<GeoFileCheck> verifyFile(QString directory, QString name);
  // The error texts of the repairs that failed, in order.
  QCoro::Task<QStringList> repair(QString directory, std::vector<GeoFileCheck> checks);
  // None on success, else the error text.
  QCoro::Task<std::optional<QString>> copyFromAssets(QString directory, QString name);
  QCoro::Task<QString> ensureGeositeDir(QString directory);
  // Computed once from the bundle's manifest; throws (caching nothing) when
  // the manifest cannot be loaded.
  std::set<std::string> assetGeositeRuleSets();
  QCoro::Task<std::set<std::string>> localGeositeRuleSets(QString directory);
  QCoro::Task<QString> diagnostics(QString directory);

 private:
  std::shared_ptr<const UpdatableAssets> assets_;
  GeoFileSystem system_;
  std::optional<std::set<std::string>> ruleSets_;
  std::unique_ptr<FileWorker> worker_ = std::make_unique<FileWorker>();
};

// The "INIT" entry run before the core is initialised: never throws once the
// home directory is known (an error resolving it passes to the caller).
QCoro::Task<GeoInitResult> initGeoData(GeoFileManager& manager, std::function<QString()> homeDir);

extern const state::Provider<std::shared_ptr<UpdatableAssets>> updatableAssetsProvider;
extern const state::Provider<std::shared_ptr<GeoFileManager>> geoFileManagerProvider;

}  // namespace qirvo::network
