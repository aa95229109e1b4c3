#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/services/crash/crash_report_config_cache.h"
#include "app/shell/crash/release_info.h"
#include "qirvo/build_secrets.h"
#include "tests/app/state/persist/fake_secure_host.h"

namespace qirvo::shell {
namespace {

TEST(ReleaseInfoTest, TheBuildsIdentityAndItsTexts) {
  EXPECT_EQ(build::gitCommitHash(), "22a756ce");
  EXPECT_EQ(build::artifactTarget(), "macos-amd64");
  EXPECT_EQ(build::distributionChannel(), "");
  EXPECT_EQ(build::distBuildTimeMs(), 1785504764944);
  EXPECT_EQ(releaseText(), "qirvo_vpn@0.17.5+22a756ce");
  EXPECT_EQ(distText(), "macos-1785504764944");
  EXPECT_EQ(appVersionLabel(QStringLiteral("1.0")), "0.17.5+22a756ce | release | macos-amd64");
}

TEST(ReleaseInfoTest, TheReleaseVersionFallsBackAtEachEdge) {
  struct Row {
    const char* release;
    const char* expected;
  };
  const Row rows[] = {
      {"qirvo_vpn@0.17.5+22a756ce", "0.17.5+22a756ce | release | macos-amd64"},
      {"a@b@c", "b@c | release | macos-amd64"},
      {"qirvo_vpn@", "qirvo_vpn@ | release | macos-amd64"},
      {"0.18.0", "0.18.0 | release | macos-amd64"},
      {"@x", "x | release | macos-amd64"},
      {"", "9.9.9 | release | macos-amd64"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(appVersionLabel(QStringLiteral("9.9.9"), QString::fromUtf8(r.release)), r.expected) << r.release;
  EXPECT_EQ(appVersionLabel(QString(), QString()), "release | macos-amd64");
}

class CrashReportConfigCacheTest : public ::testing::Test {
 protected:
  platform::Messenger messenger;
  test::FakeSecureHost host{messenger};
  std::shared_ptr<state::SecureStorage> storage = std::make_shared<state::SecureStorage>(messenger);
  CrashReportConfigCache cache{storage};
};

TEST_F(CrashReportConfigCacheTest, SavesClampedInTableOrderAndLoadsBack) {
  CrashReportRuntimeConfig c;
  c.sampleRate = 7;
  c.logLevelMin = QStringLiteral(" WARN ");
  c.maxLogLength = 10;
  QCoro::waitFor(cache.save(c));
  EXPECT_EQ(host.store.at(kCrashReportConfigCacheKey),
            R"({"enabled":true,"log_level_min":"warning","sample_rate":1.0,"traces_sample_rate":0.01,)"
            R"("profiles_sample_rate":1.0,"replay_session_sample_rate":0.01,"replay_on_error_sample_rate":0.1,)"
            R"("max_breadcrumbs":100,"enable_logs":true,"log_session_sample_rate":0.01,)"
            R"("crash_log_upload_enabled":true,"max_log_length":256,"max_attachment_bytes":16777216})");
  const auto loaded = QCoro::waitFor(cache.load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, c.clamped());
}

TEST_F(CrashReportConfigCacheTest, ReadsLenientlyAndGivesNoneForUnusableEntries) {
  host.store[kCrashReportConfigCacheKey] = R"({"sample_rate":"0.5","enabled":"false","max_breadcrumbs":3.9})";
  const auto loaded = QCoro::waitFor(cache.load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->sampleRate, 0.5);
  EXPECT_TRUE(loaded->enabled);
  EXPECT_EQ(loaded->maxBreadcrumbs, 3);

  for (const char* text : {"[1]", "\"text\"", "not json", "7"}) {
    host.store[kCrashReportConfigCacheKey] = text;
    EXPECT_EQ(QCoro::waitFor(cache.load()), std::nullopt) << text;
  }
  host.store.erase(kCrashReportConfigCacheKey);
  EXPECT_EQ(QCoro::waitFor(cache.load()), std::nullopt);
  host.store[kCrashReportConfigCacheKey] = "{}";
  host.failNext["read"] = 1;
  EXPECT_EQ(QCoro::waitFor(cache.load()), std::nullopt) << "an unreadable store counts as absent";
}

}  // namespace
}  // namespace qirvo::shell
