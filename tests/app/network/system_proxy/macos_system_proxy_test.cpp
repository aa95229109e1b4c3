// MacosSystemProxy against the macOS tools emulator: the exact argument lists,
// the service list's odd lines, writes in arrival order, and the failures.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/platform/command_runner.h"
#include "app/state/async/timer_factory.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network {
namespace {

using macos_tools::json;
using Argv = std::vector<std::string>;
using namespace std::chrono_literals;

std::vector<Argv> setCommands(const std::string& s, const std::string& port, const std::string& bypass) {
  return {{"-setwebproxystate", s, "on"},          {"-setwebproxy", s, "127.0.0.1", port},
          {"-setsecurewebproxystate", s, "on"},    {"-setsecurewebproxy", s, "127.0.0.1", port},
          {"-setsocksfirewallproxystate", s, "on"}, {"-setsocksfirewallproxy", s, "127.0.0.1", port},
          {"-setproxybypassdomains", s, bypass}};
}
std::vector<Argv> clearCommands(const std::string& s) {
  return {{"-setautoproxystate", s, "off"},
          {"-setwebproxystate", s, "off"},
          {"-setsecurewebproxystate", s, "off"},
          {"-setsocksfirewallproxystate", s, "off"},
          {"-setproxybypassdomains", s, ""}};
}

// The commands of one service run together, so only the set of each
// service's block is fixed, and the blocks follow the service order.
void expectBlocks(std::vector<Argv> calls, const std::vector<std::vector<Argv>>& blocks) {
  std::size_t at = 0;
  for (const auto& block : blocks) {
    ASSERT_GE(calls.size(), at + block.size());
    std::vector<Argv> got(calls.begin() + at, calls.begin() + at + block.size());
    std::vector<Argv> want = block;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    at += block.size();
  }
  EXPECT_EQ(calls.size(), at);
}

class MacosSystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    json state = macos_tools::defaultState();
    state["services"] = json::array({{{"name", "Wi-Fi"}, {"device", "en0"}},
                                     {{"name", "USB 10/100/1000 LAN"}, {"device", "en7"}},
                                     {{"name", "Thunderbolt Bridge"}, {"device", "bridge0"}, {"enabled", false}}});
    sandbox.setState(state);
  }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }

  template <class T>
  T await(QCoro::Task<T> task) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 20s));
    return p.value();
  }
  std::vector<Argv> writes() const {
    std::vector<Argv> out;
    for (const Argv& a : sandbox.calls("networksetup"))
      if (a.front() != "-listallnetworkservices") out.push_back(a);
    return out;
  }
  json service(int i) const { return sandbox.state()["services"][i]; }

  qirvo::test::TempDir dir{"sysproxy"};
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  MacosSystemProxy proxy{runner};
};

TEST_F(MacosSystemProxyTest, SetAllAndClearAllGiveEveryEnabledServiceItsCommands) {
  EXPECT_TRUE(await(proxy.setAll(7890, {"localhost", "*.lan"})));
  expectBlocks(writes(), {setCommands("Wi-Fi", "7890", "localhost,*.lan"),
                          setCommands("USB 10/100/1000 LAN", "7890", "localhost,*.lan")});
  EXPECT_EQ(sandbox.calls("networksetup").front(), (Argv{"-listallnetworkservices"}));
  EXPECT_EQ(service(0)["webProxy"], (json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", 7890}}));
  EXPECT_EQ(service(1)["socksProxy"]["enabled"], true);
  EXPECT_EQ(service(2)["webProxy"]["enabled"], false);  // disabled: never touched

  sandbox.clearJournal();
  EXPECT_TRUE(await(proxy.clearAll()));
  expectBlocks(writes(), {clearCommands("Wi-Fi"), clearCommands("USB 10/100/1000 LAN")});
  EXPECT_EQ(service(0)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(1)["secureWebProxy"]["enabled"], false);

  // An empty bypass list is one empty argument, like the clear.
  sandbox.clearJournal();
  EXPECT_TRUE(await(proxy.setAll(1, {})));
  EXPECT_EQ(writes()[6].size(), 3u);
  EXPECT_EQ(std::count(writes().begin(), writes().end(), Argv{"-setproxybypassdomains", "Wi-Fi", ""}), 1);
}

TEST_F(MacosSystemProxyTest, ServiceListLinesAreTrimmedAndBlankOnesDropped) {
  EXPECT_EQ(parseProxyServiceList(QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n"
                                                 "Wi-Fi\n  Ethernet \n\n*Thunderbolt Bridge\nVPN *x\n \n")),
            (QStringList{"Wi-Fi", "Ethernet"}));
  sandbox.addFault({{"tool", "networksetup"},
                    {"args", {"-listallnetworkservices"}},
                    {"stdout", "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\r\n\n   \n*Bridge\n"}});
  EXPECT_TRUE(await(proxy.clearAll()));
  expectBlocks(writes(), {clearCommands("Wi-Fi")});
}

TEST_F(MacosSystemProxyTest, AFailingCommandIsNotDetected) {
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxy", "Wi-Fi"}}, {"exitCode", 4}, {"stderr", "bad"}});
  EXPECT_TRUE(await(proxy.setAll(7890, {})));
  EXPECT_EQ(writes().size(), 14u);
}

TEST_F(MacosSystemProxyTest, AToolThatCannotStartFailsTheWrite) {
  sandbox.setStartable("networksetup", false);
  EXPECT_FALSE(await(proxy.setAll(7890, {})));
  EXPECT_FALSE(await(proxy.clearAll()));
}

TEST_F(MacosSystemProxyTest, AHungCommandIsKilledAtItsLimitAndTheRestAreLeft) {
  MacosSystemProxy limited(runner, NetworkToolLimits{.commandTimeout = 300ms});
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxystate", "Wi-Fi"}}, {"sleepMs", 20000}});
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(await(limited.clearAll()));
  EXPECT_LT(clock.elapsed(), 10000);
  // The first service's five ran; the second was not touched.
  expectBlocks(writes(), {clearCommands("Wi-Fi")});
}

TEST_F(MacosSystemProxyTest, OverlappingWritesRunInArrivalOrder) {
  // The set's first service is slow; the clear asked meanwhile must not pass it.
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxy", "Wi-Fi"}}, {"sleepMs", 300}});
  auto set = qirvo::test::startProbe(proxy.setAll(7890, {"a"}));
  auto clear = qirvo::test::startProbe(proxy.clearAll());
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return set.done() && clear.done(); }, 20s));
  EXPECT_TRUE(set.value());
  EXPECT_TRUE(clear.value());
  expectBlocks(writes(), {setCommands("Wi-Fi", "7890", "a"), setCommands("USB 10/100/1000 LAN", "7890", "a"),
                          clearCommands("Wi-Fi"), clearCommands("USB 10/100/1000 LAN")});
  EXPECT_EQ(service(0)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(1)["socksProxy"]["enabled"], false);
}

TEST_F(MacosSystemProxyTest, DiagnosticsAreUnavailable) {
  EXPECT_EQ(await(proxy.lastWriteDiagnostics()), QStringLiteral("unavailable"));
  EXPECT_EQ(await(proxy.collectDiagnostics()), QStringLiteral("unavailable"));
}

TEST(ShellProxyExport, PutsTheLineOnTheClipboard) {
  struct Recording : Clipboard {
    QStringList texts;
    void setText(const QString& t) override { texts.append(t); }
  } clipboard;
  copyShellProxyExport(clipboard, 7890);
  EXPECT_EQ(clipboard.texts, QStringList{QStringLiteral("export all_proxy=http://127.0.0.1:7890")});
}

}  // namespace
}  // namespace qirvo::network
