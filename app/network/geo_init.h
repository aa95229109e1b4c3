#pragma once
// The outcome of one geo data initialisation.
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

}  // namespace qirvo::network
