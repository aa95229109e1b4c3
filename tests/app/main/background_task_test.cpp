#include "app/main/background_task.h"

#include <gtest/gtest.h>

#include "tests/app/main/headless_fixture.h"

namespace qirvo::app {
namespace {

using config::test::waitOrThrow;

class BackgroundTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  bool refresh() { return waitOrThrow(runBackgroundSubscriptionRefresh(f.options())); }
  // The container went first, the crash manager last.
  void expectDisposedInOrder() {
    EXPECT_EQ(*f.journal, std::vector<std::string>{"container (crash manager up)"});
    EXPECT_FALSE(f.crash->isInitialized());
  }
  test::HeadlessFixture f;
};

TEST(BackgroundTaskDispatcher, OnlyTheTableNamesRefresh) {
  struct Case {
    QString name;
    bool refreshes;
  };
  const std::vector<Case> cases{
      {"com.brimsel.vpn.subscriptionRefresh", true},
      {BackgroundTaskScheduler::kSystemFetchTaskName, true},
      {BackgroundTaskScheduler::kDefaultTaskName, true},
      {"", true},  // a task without a name is the default task
      {"com.brimsel.vpn.SubscriptionRefresh", false},
      {"com.brimsel.vpn.subscriptionRefresh ", false},
      {"com.brimsel.vpn.subscriptionRefres", false},
      {"other", false},
  };
  for (const bool answer : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name.toStdString() + (answer ? " true" : " false"));
      shell::viewerLogBuffer().clear();
      int refreshes = 0;
      int crashManagers = 0;
      HeadlessEntryOptions options;
      options.createCrashManager = [&crashManagers] {
        ++crashManagers;
        return std::make_shared<shell::CrashManager>();
      };
      BackgroundTaskScheduler scheduler;
      backgroundTaskCallbackDispatcher(scheduler, options, [&refreshes, answer]() -> QCoro::Task<bool> {
        ++refreshes;
        co_return answer;
      });
      const bool result = waitOrThrow(scheduler.run(c.name, QVariantMap{{"k", 1}}));
      EXPECT_EQ(refreshes, c.refreshes ? 1 : 0);
      EXPECT_EQ(result, c.refreshes ? answer : true);
      if (!c.refreshes) {
        EXPECT_EQ(crashManagers, 0);
        EXPECT_TRUE(shell::viewerLogBuffer().lines().isEmpty());
      }
    }
  }
}

TEST(BackgroundTaskDispatcher, ASchedulerWithoutAHandlerFailsItsTask) {
  BackgroundTaskScheduler scheduler;
  EXPECT_FALSE(scheduler.hasHandler());
  EXPECT_FALSE(waitOrThrow(scheduler.run("com.brimsel.vpn.subscriptionRefresh", {})));
}

TEST(BackgroundTaskDispatcher, AnUnknownNameCreatesNothingThroughTheRealRefresh) {
  shell::viewerLogBuffer().clear();
  test::HeadlessFixture f;
  BackgroundTaskScheduler scheduler;
  backgroundTaskCallbackDispatcher(scheduler, f.options(), nullptr);
  EXPECT_TRUE(waitOrThrow(scheduler.run("com.example.other", {})));
  EXPECT_EQ(f.crashManagersMade, 0);
  EXPECT_EQ(f.contextsPrepared, 0);
  EXPECT_TRUE(shell::viewerLogBuffer().lines().isEmpty());
}

TEST_F(BackgroundTaskTest, SignedOutSkipsAndDisposesInOrder) {
  f.base.subscriptions->remote = std::nullopt;
  EXPECT_TRUE(refresh());
  EXPECT_EQ(f.lines("[BG_TASK] 开始后台订阅刷新").size(), 1);
  EXPECT_EQ(f.lines("[BG_TASK] 后台订阅刷新跳过（未登录或获取失败）").size(), 1);
  EXPECT_TRUE(f.lines("后台订阅刷新成功").isEmpty());
  EXPECT_EQ(f.base.subscriptions->calls, std::vector<std::string>{"fetchFromApi"});
  EXPECT_EQ(f.runStateSyncs, 1);
  EXPECT_EQ(f.vpnStarts, 0);
  EXPECT_TRUE(f.apply->applyCalls.empty()) << "the new subscription is not applied";
  expectDisposedInOrder();
}

TEST_F(BackgroundTaskTest, AFetchedSubscriptionIsSaved) {
  f.base.subscriptions->remote = test::FakeSubscriptionService::withContent("proxies: []");
  EXPECT_TRUE(refresh());
  EXPECT_EQ(f.base.subscriptions->calls, (std::vector<std::string>{"fetchFromApi", "save"}));
  ASSERT_TRUE(f.base.subscriptions->stored);
  EXPECT_EQ(f.base.subscriptions->stored->content, "proxies: []");
  EXPECT_EQ(f.lines("[BG_TASK] 后台订阅刷新成功").size(), 1);
  EXPECT_TRUE(f.apply->applyCalls.empty());
  expectDisposedInOrder();
}

TEST_F(BackgroundTaskTest, AFailingContextDisposesTheCrashManagerAndFails) {
  f.contextError = "VuvaDar library is unavailable on this platform";
  EXPECT_FALSE(refresh());
  const QStringList failed = f.lines("[BG_TASK] 后台订阅刷新失败: ");
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed[0].contains("VuvaDar library is unavailable on this platform"));
  EXPECT_TRUE(failed[0].contains("WARNING"));
  EXPECT_TRUE(f.journal->empty()) << "no container yet";
  EXPECT_FALSE(f.crash->isInitialized());
  EXPECT_TRUE(f.base.subscriptions->calls.empty());
}

TEST_F(BackgroundTaskTest, ALaterFailureStillDisposesAllThreeInOrder) {
  struct Case {
    const char* name;
    std::function<void(test::HeadlessFixture&)> arrange;
  };
  const std::vector<Case> cases{
      {"run-state sync", [](test::HeadlessFixture& x) {
         x.steps.syncVpnRunState = []() -> QCoro::Task<void> {
           throw std::runtime_error("platform VPN unreachable");
           co_return;
         };
       }},
      {"fetch", [](test::HeadlessFixture& x) { x.base.subscriptions->onFetch = [] { throw std::runtime_error("fetch broke"); }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    test::HeadlessFixture fixture;
    c.arrange(fixture);
    EXPECT_FALSE(waitOrThrow(runBackgroundSubscriptionRefresh(fixture.options())));
    EXPECT_EQ(fixture.lines("[BG_TASK] 后台订阅刷新失败: ").size(), 1);
    EXPECT_EQ(*fixture.journal, std::vector<std::string>{"container (crash manager up)"});
    EXPECT_FALSE(fixture.crash->isInitialized());
  }
}

TEST_F(BackgroundTaskTest, AFailingLoggerIsCaughtLikeEveryOtherStep) {
  auto failingLogger = []() -> QCoro::Task<void> {
    throw std::runtime_error("logs directory unusable");
    co_return;
  };
  HeadlessEntryOptions options = f.options();
  options.initLogger = failingLogger;
  EXPECT_FALSE(waitOrThrow(runBackgroundSubscriptionRefresh(options)));
  EXPECT_EQ(f.crashManagersMade, 0);
  EXPECT_EQ(f.lines("后台订阅刷新失败: ").size(), 1);
}

}  // namespace
}  // namespace qirvo::app
