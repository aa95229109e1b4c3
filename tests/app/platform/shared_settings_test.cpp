#include "tests/support/scoped_env.h"
#include "app/shell/settings/shared_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

using namespace qirvo::platform;

namespace {

using qirvo::test::ScopedEnv;

}  // namespace

TEST(SharedSettingsTest, ReportedMacOsMajorVersion) {
  struct Case {
    std::optional<std::string> env;
    int expected;
  };
  const Case cases[] = {{std::nullopt, 14}, {"13", 13}, {"15", 15}, {"", 14}, {"fourteen", 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? *c.env : "unset");
    ScopedEnv env("QIRVO_MACOS_MAJOR_VERSION", c.env);
    EXPECT_EQ(reportedMacOsMajorVersion(), c.expected);
  }
}

TEST(SharedSettingsTest, ApplicationSupportDirectoryOverride) {
  {
    ScopedEnv env("QIRVO_APP_SUPPORT_DIR", "/tmp/qirvo-support//sub/");
    EXPECT_EQ(applicationSupportDirectory(), "/tmp/qirvo-support/sub");
  }
  ScopedEnv env("QIRVO_APP_SUPPORT_DIR", std::nullopt);
  EXPECT_EQ(applicationSupportDirectory(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

TEST(SharedSettingsTest, MacosToolsMapUnderTheToolRoot) {
  {
    ScopedEnv env("QIRVO_TOOL_ROOT", "/tmp/tools/");
    EXPECT_EQ(macosToolRoot(), "/tmp/tools");
    EXPECT_EQ(macosToolPath("/usr/sbin/networksetup"), "/tmp/tools/usr/sbin/networksetup");
    EXPECT_EQ(macosToolPath("/sbin/route"), "/tmp/tools/sbin/route");
  }
  ScopedEnv env("QIRVO_TOOL_ROOT", std::nullopt);
  const QString root = QDir(QCoreApplication::applicationDirPath()).filePath("macos-tools");
  EXPECT_EQ(macosToolRoot(), root);
  EXPECT_EQ(macosToolPath("/usr/sbin/scutil"), root + "/usr/sbin/scutil");
}
