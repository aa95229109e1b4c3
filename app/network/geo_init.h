#pragma once
// The outcome of preparing the geo data files in the core's home directory, and
// the seam the core controller prepares them through.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace qirvo::network {

struct GeoInitResult {
  bool success = false;
  QStringList errors;
  std::chrono::milliseconds duration{0};

  // "GeoInitResult: 成功 (12ms)" or "GeoInitResult: 失败 - a; b (12ms)".
  QString toString() const {
    const QString ms = QString::number(duration.count()) + QStringLiteral("ms)");
    if (success) return QStringLiteral("GeoInitResult: 成功 (") + ms;
    return QStringLiteral("GeoInitResult: 失败 - ") + errors.join(QStringLiteral("; ")) + QStringLiteral(" (") + ms;
  }
  bool operator==(const GeoInitResult&) const = default;
};

// Prepares the geo data files (copying or repairing them from the asset bundle).
class GeoDataPreparer {
 public:
  virtual ~GeoDataPreparer() = default;
  // The files under the application's home directory. Does not throw once the
  // home directory is known.
  virtual QCoro::Task<GeoInitResult> initGeoData() = 0;
  // The files under `directory`; forceRepair copies them again whatever their
  // state. Throws only when the geosite directory cannot be created.
  virtual QCoro::Task<GeoInitResult> initialize(QString directory, bool forceRepair = false) = 0;
};

}  // namespace qirvo::network
