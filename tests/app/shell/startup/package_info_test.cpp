#include "app/shell/startup/package_info.h"

#include <gtest/gtest.h>

#include "app/platform/messenger.h"
#include "app/shell/startup/platform_info.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::shell {
namespace {

using test::logged;
using test::loggedCount;

QCoro::Task<PackageInfo> reporting(PackageInfo info) { co_return info; }
QCoro::Task<PackageInfo> failing() {
  throw std::runtime_error("package component unavailable");
  co_return PackageInfo{};
}

TEST(PackageInfoTest, TheBuildVersionReplacesWhatThePlatformReports) {
  platform::Messenger messenger;
  messenger.setMethodCallHandler(platform::MessengerSide::Host, QStringLiteral("plugins.qirvo.org/package_info"),
                                 [](const platform::MethodCall& call, platform::MethodReply reply) {
                                   if (call.method != QStringLiteral("getAll")) return reply.notImplemented();
                                   reply.success(QVariantMap{{"appName", "QirvoVPN"},
                                                             {"packageName", "org.qirvo.vpn"},
                                                             {"version", "1.0"},
                                                             {"buildNumber", "42"},
                                                             {"buildSignature", ""},
                                                             {"installTime", "2026-01-01T00:00:00Z"}});
                                 });
  const PackageInfo info = QCoro::waitFor(readPackageInfo(hostPackageInfo(messenger)));
  EXPECT_EQ(info.version, "0.17.5");
  EXPECT_EQ(info.buildNumber, "42");
  EXPECT_EQ(info.buildSignature, "");
  EXPECT_EQ(info.installTime, QStringLiteral("2026-01-01T00:00:00Z"));
  EXPECT_EQ(info.installerStore, std::nullopt);

  PackageInfo same = info;
  EXPECT_EQ(QCoro::waitFor(readPackageInfo([same] { return reporting(same); })), same);
}

TEST(PackageInfoTest, AFailureGivesTheFallbackRecord) {
  viewerLogBuffer().clear();
  const PackageInfo info = QCoro::waitFor(readPackageInfo(failing));
  EXPECT_EQ(info, fallbackPackageInfo());
  EXPECT_EQ(info.appName, "QirvoVPN");
  EXPECT_EQ(info.packageName, "org.qirvo.vpn");
  EXPECT_EQ(info.version, "0.17.5");
  EXPECT_EQ(info.buildNumber, "0");
  EXPECT_EQ(info.buildSignature, "");
  EXPECT_FALSE(info.installerStore || info.installTime || info.updateTime);
  EXPECT_TRUE(logged("[INFO] [PACKAGE_INFO] Failed to get package info: package component unavailable"))
      << testing::PrintToString(test::loggedLines());

  // No host handler at all: not implemented, the same fallback.
  platform::Messenger messenger;
  EXPECT_EQ(QCoro::waitFor(readPackageInfo(hostPackageInfo(messenger))), fallbackPackageInfo());
  EXPECT_EQ(loggedCount("[PACKAGE_INFO] Failed to get package info: "), 2u);
}

TEST(PackageInfoTest, TheOsVersionIsTheReportedOneAndAFailurePassesThrough) {
  qunsetenv("QIRVO_MACOS_MAJOR_VERSION");
  EXPECT_EQ(QCoro::waitFor(readOsMajorVersion()), 14);
  EXPECT_EQ(QCoro::waitFor(readOsMajorVersion([] { return 26; })), 26);
  const auto failed = test::startProbe(readOsMajorVersion([]() -> int { throw std::runtime_error("no device info"); }));
  ASSERT_TRUE(failed.done());
  EXPECT_TRUE(failed.failed<std::runtime_error>());
}

TEST(PlatformInfoTest, ThePlatformInfoMustBeOverridden) {
  state::ProviderContainer bare;
  try {
    bare.read(platformInfoProvider);
    ADD_FAILURE() << "read without the override";
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(),
                 "platformInfoProvider must be overridden at startup. Inject PackageInfo/coreHash via "
                 "initializeRootContainer overrides.");
  }
  const PlatformInfo given{fallbackPackageInfo()};
  state::ProviderContainer seeded({platformInfoProvider.overrideWithValue(given)});
  EXPECT_EQ(seeded.read(platformInfoProvider), given);
}

}  // namespace
}  // namespace qirvo::shell
