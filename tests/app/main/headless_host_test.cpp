#include "app/main/headless_host.h"

#include <gtest/gtest.h>

#include "tests/app/main/headless_fixture.h"
#include "tests/support/async_probe.h"

namespace qirvo::app {
namespace {

TEST(HeadlessCommand, TheFlagsAndWhatIsNoFlag) {
  struct Case {
    QStringList arguments;
    std::optional<HeadlessCommand::Kind> kind;
    QString taskName;
  };
  const std::vector<Case> cases{
      {{"QirvoVPN"}, std::nullopt, {}},
      {{"--service"}, std::nullopt, {}},  // the program's own name is never a flag
      {{"QirvoVPN", "--service"}, HeadlessCommand::Kind::service, {}},
      {{"QirvoVPN", "--services"}, std::nullopt, {}},
      {{"QirvoVPN", "-service"}, std::nullopt, {}},
      {{"QirvoVPN", "--background-task=com.brimsel.vpn.subscriptionRefresh"}, HeadlessCommand::Kind::backgroundTask,
       "com.brimsel.vpn.subscriptionRefresh"},
      {{"QirvoVPN", "--background-task="}, HeadlessCommand::Kind::backgroundTask, ""},
      {{"QirvoVPN", "--background-task"}, std::nullopt, {}},
      {{"QirvoVPN", "qirvo://open", "--service"}, HeadlessCommand::Kind::service, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const auto command = parseHeadlessCommand(c.arguments);
    ASSERT_EQ(command.has_value(), c.kind.has_value());
    if (!command) continue;
    EXPECT_EQ(command->kind, *c.kind);
    EXPECT_EQ(command->taskName, c.taskName);
  }
}

// What the host's process ends with, run by run.
TEST(HeadlessRunner, ExitCodes) {
  struct Case {
    const char* name;
    HeadlessCommand command;
    std::function<void(test::HeadlessFixture&)> arrange;
    std::optional<int> exitCode;  // none: the process stays up
    QString logged;
  };
  const std::vector<Case> cases{
      {"started service", {HeadlessCommand::Kind::service, {}}, [](test::HeadlessFixture&) {}, std::nullopt, {}},
      {"service stopped by the core init", {HeadlessCommand::Kind::service, {}},
       [](test::HeadlessFixture& x) { x.initFailure = core::CoreInitFailure{core::CoreInitFailureKind::core, "dead"}; },
       1, "[APP] Service ended without starting the VPN"},
      {"service error", {HeadlessCommand::Kind::service, {}},
       [](test::HeadlessFixture& x) { x.contextError = "no library"; }, 1, "[APP] Service failed: no library"},
      {"unknown task", {HeadlessCommand::Kind::backgroundTask, "other"}, [](test::HeadlessFixture&) {}, 0, {}},
      {"refresh done", {HeadlessCommand::Kind::backgroundTask, kSubscriptionRefreshTaskName},
       [](test::HeadlessFixture&) {}, 0, "后台订阅刷新跳过"},
      {"refresh failed", {HeadlessCommand::Kind::backgroundTask, kSubscriptionRefreshTaskName},
       [](test::HeadlessFixture& x) { x.contextError = "no library"; }, 1,
       "[APP] Background task failed: com.brimsel.vpn.subscriptionRefresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    test::HeadlessFixture fixture;
    c.arrange(fixture);
    std::vector<int> codes;
    HeadlessEntryOptions options = fixture.options();
    HeadlessRunner runner(c.command, options, [&codes](int code) { codes.push_back(code); });
    runner.start();
    const bool settled = test::spinUntil([&] {
      return !codes.empty() || fixture.vpnStarts > 0;
    });
    ASSERT_TRUE(settled);
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    if (c.exitCode) {
      EXPECT_EQ(codes, std::vector<int>{*c.exitCode});
    } else {
      EXPECT_TRUE(codes.empty());
      EXPECT_TRUE(runner.serviceRun().vpnStarted);
      EXPECT_TRUE(runner.serviceRun().container) << "kept for the life of the process";
    }
    if (!c.logged.isEmpty()) {
      EXPECT_EQ(fixture.lines(c.logged).size(), 1) << c.logged.toStdString();
    }
  }
}

}  // namespace
}  // namespace qirvo::app
