#pragma once
// The running application's package record, as the platform's package
// component gives it, with the build's version in place of whatever it reports.
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/state/records/record.h"

namespace qirvo::platform {
class Messenger;
}

namespace qirvo::shell {

inline constexpr const char* kBuildVersion = "0.17.5";

struct PackageInfo {
  QString appName;
  QString packageName;
  QString version;
  QString buildNumber;
  QString buildSignature;
  std::optional<QString> installerStore;
  std::optional<QString> installTime;  // ISO 8601 as the component gives it
  std::optional<QString> updateTime;
  QIRVO_RECORD(PackageInfo, appName, packageName, version, buildNumber, buildSignature, installerStore, installTime,
               updateTime)
};

// When the platform cannot give one: "QirvoVPN", "org.qirvo.vpn", version
// 0.17.5, build number "0", empty signature, no store and no times.
PackageInfo fallbackPackageInfo();

// Asks the platform for the record (may throw).
using PackageInfoSource = std::function<QCoro::Task<PackageInfo>()>;
// The host's package component ("getAll" on its channel).
PackageInfoSource hostPackageInfo(platform::Messenger& messenger);

// The record with the build's version; on any failure the fallback, after
// PACKAGE_INFO "Failed to get package info: <error>". Never fails.
QCoro::Task<PackageInfo> readPackageInfo(PackageInfoSource source);

// The operating system's major version (the reported macOS version on Linux).
// A failure of the source passes through.
using OsMajorVersionSource = std::function<int()>;
QCoro::Task<std::int64_t> readOsMajorVersion(OsMajorVersionSource source);
inline QCoro::Task<std::int64_t> readOsMajorVersion() { return readOsMajorVersion(OsMajorVersionSource()); }

}  // namespace qirvo::shell
