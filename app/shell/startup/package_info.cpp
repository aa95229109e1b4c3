#include "app/shell/startup/package_info.h"

#include "app/platform/package_info_client.h"
#include "app/shell/settings/shared_settings.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::shell {

namespace {

std::optional<QString> optionalText(const QVariantMap& map, const char* key) {
  const QVariant v = map.value(QString::fromLatin1(key));
  if (v.isNull() || !v.isValid()) return std::nullopt;
  return v.toString();
}

QCoro::Task<PackageInfo> askHost(std::shared_ptr<platform::PackageInfoClient> client) {
  const QVariantMap m = co_await client->getAll();
  auto text = [&](const char* key) { return m.value(QString::fromLatin1(key)).toString(); };
  PackageInfo info;
  info.appName = text("appName");
  info.packageName = text("packageName");
  info.version = text("version");
  info.buildNumber = text("buildNumber");
  info.buildSignature = text("buildSignature");
  info.installerStore = optionalText(m, "installerStore");
  info.installTime = optionalText(m, "installTime");
  info.updateTime = optionalText(m, "updateTime");
  co_return info;
}

}  // namespace

PackageInfo fallbackPackageInfo() {
  PackageInfo info;
  info.appName = QStringLiteral("QirvoVPN");
  info.packageName = QStringLiteral("org.qirvo.vpn");
  info.version = QString::fromLatin1(kBuildVersion);
  info.buildNumber = QStringLiteral("0");
  return info;
}

PackageInfoSource hostPackageInfo(platform::Messenger& messenger) {
  auto client = platform::PackageInfoClient::of(messenger);
  return [client] { return askHost(client); };
}

QCoro::Task<PackageInfo> readPackageInfo(PackageInfoSource source) {
  try {
    PackageInfo info = co_await source();
    if (info.version != QLatin1String(kBuildVersion)) info.version = QString::fromLatin1(kBuildVersion);
    co_return info;
  } catch (...) {
    appLogger().tagInfo(QStringLiteral("PACKAGE_INFO"),
                        QStringLiteral("Failed to get package info: ") + describeErrorForLog(std::current_exception()));
  }
  co_return fallbackPackageInfo();
}

QCoro::Task<std::int64_t> readOsMajorVersion(OsMajorVersionSource source) {
  co_return std::int64_t(source ? source() : platform::reportedMacOsMajorVersion());
}

}  // namespace qirvo::shell
