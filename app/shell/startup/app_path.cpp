#include "app/shell/startup/app_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/platform/shared_settings.h"

namespace qirvo::shell {

namespace {

QString runningExecutableDir() {
  const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  const QString dir = QFileInfo(exe).path();
  return dir.isEmpty() ? QStringLiteral(".") : dir;
}

}  // namespace

AppPath::AppPath(QString executableDir, QString homeDir)
    : executableDir_(executableDir.isEmpty() ? runningExecutableDir() : std::move(executableDir)),
      homeDir_(homeDir.isEmpty() ? platform::applicationSupportDirectory() : std::move(homeDir)) {}

QString AppPath::profilesDir() const { return QDir(homeDir_).filePath(QStringLiteral("profiles")); }

QString AppPath::coreExecutablePath() const { return QDir(executableDir_).filePath(QStringLiteral("QirvoVPNCore")); }

}  // namespace qirvo::shell
