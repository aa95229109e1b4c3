// The app's command runner against the macOS tools emulator in a private sysroot.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QElapsedTimer>

#include <stop_token>

#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "tests/support/async_probe.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::platform {
namespace {

using macos_tools::MacosToolsSandbox;
using test::spinUntil;
using test::startProbe;
using namespace std::chrono_literals;

struct CommandRunnerTest : testing::Test {
  test::TempDir dir{"runner"};
  test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox sandbox{dir.path() / "root"};
  ProcessCommandRunner runner;
  void SetUp() override { qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string())); }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }
  CommandResult run(const QString& program, const QStringList& args,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    return QCoro::waitFor(runner.run(program, args, timeout));
  }
};

TEST_F(CommandRunnerTest, ToolsRunFromTheToolRootWhetherNamedByPathOrByName) {
  const QString root = QString::fromStdString(sandbox.root().string());
  EXPECT_EQ(resolveToolPath("/usr/sbin/networksetup"), root + "/usr/sbin/networksetup");
  EXPECT_EQ(resolveToolPath("netstat"), root + "/usr/sbin/netstat");
  EXPECT_EQ(resolveToolPath("osascript"), root + "/usr/bin/osascript");
  EXPECT_EQ(resolveToolPath("ps"), root + "/bin/ps");

  // A service name with blanks stays one argument.
  auto set = run(kNetworksetupPath, {"-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"});
  EXPECT_TRUE(set.started);
  EXPECT_EQ(set.exitCode, 0) << set.stderrText.toStdString();
  auto list = run("networksetup", {"-listallnetworkservices"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_TRUE(list.stdoutText.contains("Thunderbolt Bridge"));
  EXPECT_EQ(sandbox.calls("networksetup"),
            (std::vector<std::vector<std::string>>{{"-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"},
                                                   {"-listallnetworkservices"}}));
}

TEST_F(CommandRunnerTest, FailuresAreReportedAsTheyHappen) {
  sandbox.addFault({{"tool", "route"}, {"exitCode", 3}, {"stderr", "route: boom\n"}});
  auto failed = run(kRoutePath, {"-n", "get", "default"});
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_EQ(failed.stderrText, "route: boom\n");

  sandbox.setStartable("scutil", false);
  auto missing = run(kScutilPath, {"--dns"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.errorText.isEmpty());
}

TEST_F(CommandRunnerTest, AChildPastItsLimitIsKilledAndALargeOutputIsDrained) {
  sandbox.addFault({{"tool", "netstat"}, {"sleepMs", 5000}});
  auto slow = run("netstat", {"-rn"}, 150ms);
  EXPECT_TRUE(slow.started);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.exitCode, -1);

  sandbox.addFault({{"tool", "ps"}, {"stdout", std::string(1024, 'x')}, {"stdoutRepeat", 512}});
  auto chatty = run("ps", {"-axo", "comm="}, 5s);
  EXPECT_FALSE(chatty.timedOut);
  EXPECT_EQ(chatty.exitCode, 0);
  EXPECT_GE(chatty.stdoutText.size(), 512 * 1024);
}

TEST_F(CommandRunnerTest, AProgramThatCannotStartFailsAtOnce) {
  sandbox.setStartable("route", false);
  for (const QString& program : {QString::fromLatin1(kRoutePath), QStringLiteral("no-such-tool")}) {
    SCOPED_TRACE(program.toStdString());
    QElapsedTimer call;
    call.start();
    auto result = run(program, {"-n", "get", "default"}, 10s);
    EXPECT_LT(call.elapsed(), 5000) << "not held until the start time-out";
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.errorText.isEmpty());
  }
}

TEST_F(CommandRunnerTest, AStopRequestKillsTheChildAndEndsTheRun) {
  sandbox.addFault({{"tool", "netstat"}, {"sleepMs", 30000}});
  std::stop_source stop;
  auto probe = startProbe(runner.run("netstat", {"-rn"}, std::nullopt, stop.get_token()));
  ASSERT_TRUE(spinUntil([&] { return sandbox.calls("netstat").size() == 1; }, 10s)) << "the child is running";
  stop.request_stop();
  ASSERT_TRUE(spinUntil([&] { return probe.done(); }, 10s));
  const CommandResult r = probe.value();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);

  // Stopped before it was run: nothing starts.
  sandbox.updateState([](macos_tools::json& s) { s["faults"] = macos_tools::json::array(); });
  std::stop_source early;
  early.request_stop();
  const auto cancelled = QCoro::waitFor(runner.run("netstat", {"-rn"}, std::nullopt, early.get_token()));
  EXPECT_FALSE(cancelled.started);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(sandbox.calls("netstat").size(), 1u);

  // A stop after the end changes nothing.
  std::stop_source late;
  const auto finished = QCoro::waitFor(runner.run("netstat", {"-rn"}, std::nullopt, late.get_token()));
  late.request_stop();
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_FALSE(finished.cancelled);
}

}  // namespace
}  // namespace qirvo::platform
