#include "app/shell/startup/app_path.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/platform/messenger.h"
#include "app/shell/window/system.h"
#include "app/state/async/completer.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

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

// A look-up the test answers when it wants.
struct HeldLookup {
  async::Completer<std::optional<QString>> answer;
  int calls = 0;
  DirectoryLookup lookup() {
    return [this]() -> QCoro::Task<std::optional<QString>> {
      ++calls;
      co_return co_await answer.future();
    };
  }
};

struct AppPathLookupsTest : ::testing::Test {
  void SetUp() override { viewerLogBuffer().clear(); }
  HeldLookup support, temporary, cache, downloads;
  std::shared_ptr<System> system = std::make_shared<System>();
  AppPath make() {
    return AppPath(system, {support.lookup(), temporary.lookup(), cache.lookup(), downloads.lookup()},
                   QStringLiteral("/opt/bin"), QStringLiteral("/home/u/support"));
  }
  template <class T>
  static QString valueOf(test::AsyncProbe<T>& p) {
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }));
    return p.succeeded() ? p.value() : QStringLiteral("<failed>");
  }
};

TEST_F(AppPathLookupsTest, AllFourStartAtOnceAndResolveWhenAnswered) {
  const AppPath paths = make();
  EXPECT_EQ(paths.system(), system);
  EXPECT_EQ(support.calls + temporary.calls + cache.calls + downloads.calls, 4);
  auto s = test::startProbe(paths.applicationSupportDirectory());
  auto t = test::startProbe(paths.temporaryDirectory());
  QCoreApplication::processEvents();
  EXPECT_FALSE(s.done());
  support.answer.complete(QStringLiteral("/platform/support"));
  temporary.answer.complete(QStringLiteral("/tmp/x"));
  cache.answer.complete(QStringLiteral("/cache"));
  downloads.answer.complete(QStringLiteral("/dl"));
  EXPECT_EQ(valueOf(s), "/home/u/support") << "the support directory is the shared setting";
  EXPECT_EQ(valueOf(t), "/tmp/x");
  auto c = test::startProbe(paths.applicationCacheDirectory());
  auto d = test::startProbe(paths.downloadsDirectory());
  EXPECT_EQ(valueOf(c), "/cache");
  EXPECT_EQ(valueOf(d), "/dl");
  EXPECT_EQ(paths.homeDir(), "/home/u/support");
}

TEST_F(AppPathLookupsTest, NoDownloadsDirectoryFallsBackToTheTemporaryOne) {
  const AppPath paths = make();
  downloads.answer.complete(std::nullopt);
  auto d = test::startProbe(paths.downloadsDirectory());
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::logged("[WARNING] [PATH] getDownloadsDirectory returned null, fallback to temp directory"))
      << testing::PrintToString(test::loggedLines());
  EXPECT_FALSE(d.done()) << "waits for the temporary directory";
  temporary.answer.complete(QStringLiteral("/tmp/y"));
  EXPECT_EQ(valueOf(d), "/tmp/y");
}

TEST_F(AppPathLookupsTest, EachFailureIsLoggedAndSeenOnlyByItsReaders) {
  const AppPath paths = make();
  support.answer.completeError(std::make_exception_ptr(std::runtime_error("no support dir")));
  temporary.answer.completeError(std::make_exception_ptr(std::runtime_error("no temp")));
  cache.answer.completeError(std::make_exception_ptr(std::runtime_error("no cache")));
  downloads.answer.completeError(std::make_exception_ptr(std::runtime_error("no downloads")));
  auto s = test::startProbe(paths.applicationSupportDirectory());
  auto d = test::startProbe(paths.downloadsDirectory());
  EXPECT_EQ(valueOf(s), "<failed>");
  EXPECT_EQ(valueOf(d), "<failed>");
  for (const char* line : {"[ERROR] [PATH] getApplicationSupportDirectory failed: no support dir",
                           "[ERROR] [PATH] getTemporaryDirectory failed: no temp",
                           "[ERROR] [PATH] getApplicationCacheDirectory failed: no cache",
                           "[ERROR] [PATH] getDownloadsDirectory failed: no downloads"})
    EXPECT_TRUE(test::logged(line)) << line << testing::PrintToString(test::loggedLines());
  EXPECT_TRUE(d.failed<std::runtime_error>());
}

TEST_F(AppPathLookupsTest, OverTheHostsPathChannel) {
  platform::Messenger messenger;
  messenger.setMethodCallHandler(platform::MessengerSide::Host, QStringLiteral("plugins.qirvo.org/path_provider"),
                                 [](const platform::MethodCall& call, platform::MethodReply reply) {
                                   if (call.method == QStringLiteral("getDownloadsDirectory")) return reply.success();
                                   if (call.method == QStringLiteral("getApplicationCacheDirectory"))
                                     return reply.error(QStringLiteral("E"), QStringLiteral("cache gone"));
                                   reply.success(QStringLiteral("/from/") + call.method);
                                 });
  const AppPath paths(system, hostPathLookups(messenger), QStringLiteral("/opt/bin"), QStringLiteral("/home/u/s"));
  auto d = test::startProbe(paths.downloadsDirectory());
  auto c = test::startProbe(paths.applicationCacheDirectory());
  EXPECT_EQ(valueOf(d), "/from/getTemporaryDirectory");
  EXPECT_EQ(valueOf(c), "<failed>");
  EXPECT_EQ(test::loggedCount("[ERROR] [PATH] getApplicationCacheDirectory failed: "), 1u);
}

TEST(AppPathTest, WithoutLookupsThePendingDirectoriesFail) {
  const AppPath paths(QStringLiteral("/opt/bin"), QStringLiteral("/home/u"));
  auto p = test::startProbe(paths.temporaryDirectory());
  ASSERT_TRUE(p.done());
  EXPECT_TRUE(p.failed<std::logic_error>());
}

}  // namespace
}  // namespace qirvo::shell
