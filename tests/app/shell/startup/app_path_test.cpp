#include "app/shell/startup/app_path.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qirvo::shell {
namespace {

TEST(AppPathTest, DirectoriesAndCorePaths) {
  AppPath paths(QStringLiteral("/opt/QirvoVPN.app/Contents/MacOS"), QStringLiteral("/home/u/support"));
  EXPECT_EQ(paths.profilesDir(), "/home/u/support/profiles");
  EXPECT_EQ(paths.coreExecutablePath(), "/opt/QirvoVPN.app/Contents/MacOS/QirvoVPNCore");
  EXPECT_EQ(paths.corePath(), paths.coreExecutablePath());
  paths.setInstalledCorePath(QStringLiteral("/home/u/support/QirvoVPNCore"));
  EXPECT_EQ(paths.corePath(), "/home/u/support/QirvoVPNCore");
}

TEST(AppPathTest, DefaultsAreTheRunningExecutableAndTheSupportDirectory) {
  qputenv("QIRVO_APP_SUPPORT_DIR", "/tmp/qirvo-support-test");
  const AppPath paths;
  qunsetenv("QIRVO_APP_SUPPORT_DIR");
  EXPECT_EQ(paths.homeDir(), "/tmp/qirvo-support-test");
  EXPECT_EQ(paths.profilesDir(), "/tmp/qirvo-support-test/profiles");
  EXPECT_EQ(paths.executableDir(),
            QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).path());
}

}  // namespace
}  // namespace qirvo::shell
