#include "app/services/remote_config/remote_config_platform.h"

#include "app/shell/settings/shared_settings.h"
#include "app/shell/logging/app_logger.h"
#include "qirvo/build_secrets.h"

namespace qirvo::services {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

std::pair<std::string, int> zoneAt(const QTimeZone& zone, const QDateTime& at) {
  return {zone.abbreviation(at).toStdString(), zone.offsetFromUtc(at) / 60};
}

std::string regionOf(const QLocale& locale) {
  if (locale.territory() == QLocale::AnyTerritory) return {};
  const QString name = locale.name();  // "ja_JP"
  const qsizetype sep = name.indexOf(QLatin1Char('_'));
  return sep < 0 ? std::string() : name.mid(sep + 1).toStdString();
}

AttributePlatform AttributePlatform::system() {
  return {[] { return std::to_string(platform::reportedMacOsMajorVersion()) + ".0"; },
          [] { return regionOf(QLocale::system()); },
          [] { return zoneAt(QTimeZone::systemTimeZone(), QDateTime::currentDateTime()); }};
}

FeatureFlagAttributes::Inputs gatherAttributeInputs(const AttributePlatform& platform, std::string buildVersion,
                                                    std::string buildNumber, std::string installationId,
                                                    std::string siteCode) {
  FeatureFlagAttributes::Inputs in;
  in.buildVersion = std::move(buildVersion);
  in.buildNumber = std::move(buildNumber);
  in.installationId = std::move(installationId);
  in.siteCode = std::move(siteCode);
  in.distributionChannel = std::string(build::distributionChannel());
  in.gitCommitHash = std::string(build::gitCommitHash());
  // The zone once before anything else, as the fallback of a failed second reading.
  try {
    std::tie(in.timeZone, in.offsetMinutes) = platform.zone();
  } catch (const std::exception&) {
  }
  try {
    in.deviceVersion = platform.deviceVersion();
    in.deviceType = "macos";
  } catch (const std::exception& e) {
    shell::appLogger().tagInfo(QStringLiteral("INIT"), QStringLiteral("Failed to get device info: ") + what(e));
    in.deviceType = in.deviceVersion = "unknown";
  }
  try {
    in.country = canonicalCountryCode(platform.region());
    std::tie(in.timeZone, in.offsetMinutes) = platform.zone();
  } catch (const std::exception& e) {
    shell::appLogger().tagInfo(QStringLiteral("INIT"), QStringLiteral("Failed to get locale/timezone info: ") + what(e));
  }
  return in;
}

}  // namespace qirvo::services
