#pragma once
// What the targeting attributes read of the platform and the build: the
// device's release text, the locale's country and the local time zone. Each
// reader may fail; a failure gives "unknown" (device, country) or the values
// taken before (zone), with one info line.
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <string>

#include "app/services/remote_config/feature_flag_connection.h"

namespace qirvo::services {

struct AttributePlatform {
  // The release text, e.g. "14.0"; throws when it cannot be read.
  std::function<std::string()> deviceVersion;
  // The locale's two-letter region; throws when it cannot be read.
  std::function<std::string()> region;
  // The zone's current abbreviation and the offset from UTC in whole minutes.
  std::function<std::pair<std::string, int>()> zone;

  // The running system's: the reported macOS major version as "<n>.0", the
  // system locale and the local zone now.
  static AttributePlatform system();
};

// Zone abbreviation and offset of a zone at an instant.
std::pair<std::string, int> zoneAt(const QTimeZone& zone, const QDateTime& at);
// The region of a locale as two letters ("" when it has none).
std::string regionOf(const QLocale& locale);

// The build's identity and the platform's readings, failures logged under INIT.
FeatureFlagAttributes::Inputs gatherAttributeInputs(const AttributePlatform& platform, std::string buildVersion,
                                                    std::string buildNumber, std::string installationId,
                                                    std::string siteCode);

}  // namespace qirvo::services
