#include "app/shell/settings/shared_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>

#include "app/shell/settings/test_seams.h"

namespace qirvo::platform {

QString applicationSupportDirectory() {
  if (const std::optional<QString> seam = testSeam("QIRVO_APP_SUPPORT_DIR")) return QDir::cleanPath(*seam);
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool tvLayoutSwitch() { return qEnvironmentVariable("QIRVO_TV_LAYOUT") == QStringLiteral("1"); }

int reportedMacOsMajorVersion() {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue("QIRVO_MACOS_MAJOR_VERSION", &ok);
  return ok ? v : 14;
}

QString operatingSystemVersionText() {
  return QStringLiteral("Version %1.0 (Linux %2)").arg(reportedMacOsMajorVersion()).arg(QSysInfo::kernelVersion());
}

QString macosToolRoot() {
#ifdef Q_OS_MACOS
  return QStringLiteral("/");
#else
  // Not a test seam: the emulator exists only in these Linux builds (macOS runs
  // the real tools at "/"), and the release benchmarks point it at sandboxes.
  const QString override = qEnvironmentVariable("QIRVO_TOOL_ROOT");
  if (!override.isEmpty()) return QDir::cleanPath(override);
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("macos-tools"));
#endif
}

QString macosToolPath(const QString& macosAbsolutePath) {
#ifdef Q_OS_MACOS
  return macosAbsolutePath;
#else
  return QDir::cleanPath(macosToolRoot() + QLatin1Char('/') + macosAbsolutePath);
#endif
}

}  // namespace qirvo::platform
