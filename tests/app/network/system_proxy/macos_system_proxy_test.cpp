// MacosSystemProxy against the macOS tools emulator: the exact argument lists
// in their order, the service list's odd lines, how each run's exit and answer
// is judged, writes in arrival order, and a clear that touches only the app's
// own proxies.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/platform/command_runner.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/timer_factory.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network {
namespace {

using macos_tools::json;
using Argv = std::vector<std::string>;
using Calls = std::vector<Argv>;
using namespace std::chrono_literals;

Calls setCommands(const std::string& s, const std::string& port, const std::string& bypass) {
  return {{"-setwebproxystate", s, "on"},          {"-setwebproxy", s, "127.0.0.1", port},
          {"-setsecurewebproxystate", s, "on"},    {"-setsecurewebproxy", s, "127.0.0.1", port},
          {"-setsocksfirewallproxystate", s, "on"}, {"-setsocksfirewallproxy", s, "127.0.0.1", port},
          {"-setproxybypassdomains", s, bypass}};
}
// What a set reads back once its commands have run.
Calls readBack(const std::string& s) {
  return {{"-getwebproxy", s}, {"-getsecurewebproxy", s}, {"-getsocksfirewallproxy", s}};
}
// What a clear reads before it decides.
Calls reads(const std::string& s) {
  Calls c = readBack(s);
  c.push_back({"-getautoproxyurl", s});
  return c;
}
Calls clearCommands(const std::string& s) {
  return {{"-setautoproxystate", s, "off"},
          {"-setwebproxystate", s, "off"},
          {"-setsecurewebproxystate", s, "off"},
          {"-setsocksfirewallproxystate", s, "off"},
          {"-setproxybypassdomains", s, ""}};
}
Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Calls kList{{"-listallnetworkservices"}};

json proxyAt(const std::string& host, int port, bool enabled = true) {
  return {{"enabled", enabled}, {"host", host}, {"port", port}};
}

bool logged(const QString& part) {
  for (const QString& l : shell::viewerLogBuffer().lines())
    if (l.contains(part)) return true;
  return false;
}

class MacosSystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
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
  Calls calls() const { return sandbox.calls("networksetup"); }
  json service(int i) const { return sandbox.state()["services"][i]; }

  qirvo::test::TempDir dir{"sysproxy"};
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  SystemProxyGate gate;
  MacosSystemProxy proxy{runner, {}, {.gate = &gate}};
};

TEST_F(MacosSystemProxyTest, SetAllAndClearAllRunEachServicesCommandsInOrder) {
  EXPECT_TRUE(await(proxy.setAll(7890, {"localhost", "*.lan"})));
  EXPECT_EQ(calls(), join({kList, setCommands("Wi-Fi", "7890", "localhost,*.lan"), readBack("Wi-Fi"),
                           setCommands("USB 10/100/1000 LAN", "7890", "localhost,*.lan"),
                           readBack("USB 10/100/1000 LAN")}));
  EXPECT_EQ(service(0)["webProxy"], proxyAt("127.0.0.1", 7890));
  EXPECT_EQ(service(1)["socksProxy"]["enabled"], true);
  EXPECT_EQ(service(2)["webProxy"]["enabled"], false);  // disabled: never touched

  sandbox.clearJournal();
  EXPECT_TRUE(await(proxy.clearAll()));
  EXPECT_EQ(calls(), join({kList, reads("Wi-Fi"), clearCommands("Wi-Fi"), reads("USB 10/100/1000 LAN"),
                           clearCommands("USB 10/100/1000 LAN")}));
  EXPECT_EQ(service(0)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(1)["secureWebProxy"]["enabled"], false);

  // An empty bypass list is one empty argument, like the clear.
  sandbox.clearJournal();
  EXPECT_TRUE(await(proxy.setAll(1, {})));
  const Calls empty = calls();
  EXPECT_EQ(std::count(empty.begin(), empty.end(), Argv{"-setproxybypassdomains", "Wi-Fi", ""}), 1);
}

TEST_F(MacosSystemProxyTest, ServiceListLinesAreTrimmedAndBlankOnesDropped) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n  Ethernet \n\n*Thunderbolt Bridge\nVPN *x\n \n",
       {"Wi-Fi", "Ethernet"}},
      {"header with * inside\r\n  Office VPN  \r\n\r\n\t\n*  Disabled\nLAN*2\n", {"Office VPN"}},
      {"A\rB", {"A", "B"}},
      {"", {}},
      {"\n\n   \n", {}},
      {"Wi-Fi", {"Wi-Fi"}},
  };
  for (const auto& [text, services] : cases) {
    EXPECT_EQ(parseServiceList(text), services) << text;
    EXPECT_EQ(parseProxyServiceList(QString::fromStdString(text)).size(), static_cast<qsizetype>(services.size()));
  }

  gate.noteListenerPort(7890);
  sandbox.updateState([](json& s) { s["services"][0]["webProxy"] = proxyAt("127.0.0.1", 7890); });
  sandbox.addFault({{"tool", "networksetup"},
                    {"args", {"-listallnetworkservices"}},
                    {"stdout", "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\r\n\n   \n*Bridge\n"}});
  EXPECT_TRUE(await(proxy.clearAll()));
  EXPECT_EQ(calls(), join({kList, reads("Wi-Fi"), clearCommands("Wi-Fi")}));
}

TEST(ProxyReadingParse, EnabledServerAndPort) {
  struct Case {
    std::string text;
    std::optional<ProxyReading> reading;
  };
  const Case cases[] = {
      {"Enabled: Yes\nServer: 127.0.0.1\nPort: 7890\nAuthenticated Proxy Enabled: 0\n", ProxyReading{true, "127.0.0.1", 7890}},
      {"Enabled: No\nServer: \nPort: 0\n", ProxyReading{false, "", 0}},
      {"URL: (null)\nEnabled: No\n", ProxyReading{false, "", 0}},
      {"  Enabled:Yes  \r\nServer:  proxy.corp \r\nPort: 80x\n", ProxyReading{true, "proxy.corp", 0}},
      {"Server: 127.0.0.1\nPort: 7890\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseProxyReading(c.text);
    ASSERT_EQ(got.has_value(), c.reading.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->enabled, c.reading->enabled) << c.text;
    EXPECT_EQ(got->server, c.reading->server) << c.text;
    EXPECT_EQ(got->port, c.reading->port) << c.text;
  }
}

// Each row plants one fault and says what the set answers, which runs happen
// and what the log says.
TEST_F(MacosSystemProxyTest, EachRunIsJudgedByItsExitAndAnswer) {
  const std::string unknownAnswer = "Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.\n";
  const Calls wifiFull = join({setCommands("Wi-Fi", "7890", ""), readBack("Wi-Fi")});
  const Calls usbFull = join({setCommands("USB 10/100/1000 LAN", "7890", ""), readBack("USB 10/100/1000 LAN")});
  const Calls wifiTo2 = {setCommands("Wi-Fi", "7890", "")[0], setCommands("Wi-Fi", "7890", "")[1]};
  struct Row {
    const char* name;
    json fault;
    bool result;
    Calls calls;
    QString logPart;  // empty: nothing asked of the log
  };
  const Row rows[] = {
      {"exit 0, no output", {{"args", {"-setwebproxy", "Wi-Fi"}}, {"exitCode", 0}, {"stdout", ""}}, true,
       join({kList, wifiFull, usbFull}), {}},
      {"exit 1", {{"args", {"-setwebproxy", "Wi-Fi"}}, {"exitCode", 1}}, false, join({kList, wifiTo2}),
       QStringLiteral("[SYS_PROXY] networksetup -setwebproxy Wi-Fi 127.0.0.1 7890: exit 1")},
      {"exit 4, another answer", {{"args", {"-setwebproxy", "Wi-Fi"}}, {"exitCode", 4}, {"stderr", "bad"}}, false,
       join({kList, wifiTo2}), QStringLiteral("networksetup -setwebproxy Wi-Fi 127.0.0.1 7890: exit 4: bad")},
      {"exit 4, unknown service on stderr",
       {{"args", {"-setwebproxystate", "Wi-Fi"}}, {"exitCode", 4}, {"stderr", unknownAnswer}}, true,
       join({kList, {setCommands("Wi-Fi", "7890", "")[0]}, usbFull}),
       QStringLiteral("networksetup does not know the service \"Wi-Fi\"; skipped")},
      {"exit 4, unknown service on stdout",
       {{"args", {"-setwebproxystate", "Wi-Fi"}}, {"exitCode", 4}, {"stdout", unknownAnswer}}, true,
       join({kList, {setCommands("Wi-Fi", "7890", "")[0]}, usbFull}),
       QStringLiteral("networksetup does not know the service \"Wi-Fi\"; skipped")},
      {"exit 0, the unknown-service text", {{"args", {"-setwebproxystate", "Wi-Fi"}}, {"exitCode", 0}, {"stdout", unknownAnswer}},
       true, join({kList, wifiFull, usbFull}), {}},
      {"listing exit 1", {{"args", {"-listallnetworkservices"}}, {"exitCode", 1}}, false, kList,
       QStringLiteral("networksetup -listallnetworkservices: exit 1")},
      {"read back shows the proxy off",
       {{"args", {"-getwebproxy", "Wi-Fi"}}, {"stdout", "Enabled: No\nServer: \nPort: 0\n"}}, false,
       join({kList, setCommands("Wi-Fi", "7890", ""), {readBack("Wi-Fi")[0]}}),
       QStringLiteral("read back after the set: webproxy of \"Wi-Fi\" does not point at 127.0.0.1:7890")},
      {"read back unreadable", {{"args", {"-getsocksfirewallproxy", "Wi-Fi"}}, {"stdout", "garbage"}}, false,
       join({kList, wifiFull}), QStringLiteral("networksetup -getsocksfirewallproxy Wi-Fi: unreadable answer")},
      {"read back exit 1", {{"args", {"-getsecurewebproxy", "Wi-Fi"}}, {"exitCode", 1}}, false,
       join({kList, setCommands("Wi-Fi", "7890", ""), {readBack("Wi-Fi")[0], readBack("Wi-Fi")[1]}}),
       QStringLiteral("networksetup -getsecurewebproxy Wi-Fi: exit 1")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    sandbox.clearJournal();
    json fault = row.fault;
    fault["tool"] = "networksetup";
    sandbox.addFault(fault);
    EXPECT_EQ(await(proxy.setAll(7890, {})), row.result);
    EXPECT_EQ(calls(), row.calls);
    if (!row.logPart.isEmpty()) {
      EXPECT_TRUE(logged(row.logPart)) << shell::viewerLogBuffer().lines().join(QLatin1Char('\n')).toStdString();
    }
  }
}

TEST_F(MacosSystemProxyTest, AToolThatCannotStartFailsTheWrite) {
  sandbox.setStartable("networksetup", false);
  EXPECT_FALSE(await(proxy.setAll(7890, {})));
  EXPECT_FALSE(await(proxy.clearAll()));
}

TEST_F(MacosSystemProxyTest, AClearRunKilledAtItsLimitFailsTheClearAndTheRestStillRun) {
  MacosSystemProxy limited(runner, NetworkToolLimits{.commandTimeout = 300ms}, {.gate = &gate});
  gate.noteListenerPort(7890);
  sandbox.updateState([](json& s) {
    for (int i : {0, 1}) s["services"][i]["webProxy"] = proxyAt("127.0.0.1", 7890);
  });
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxystate", "Wi-Fi"}}, {"sleepMs", 20000}});
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setsecurewebproxystate", "Wi-Fi"}}, {"exitCode", 1}});
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(await(limited.clearAll()));
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_EQ(calls(), join({kList, reads("Wi-Fi"), clearCommands("Wi-Fi"), reads("USB 10/100/1000 LAN"),
                           clearCommands("USB 10/100/1000 LAN")}));
  EXPECT_EQ(service(1)["webProxy"]["enabled"], false);
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] networksetup -setwebproxystate Wi-Fi off: stopped at its time limit")));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] networksetup -setsecurewebproxystate Wi-Fi off: exit 1")));
}

TEST_F(MacosSystemProxyTest, OverlappingWritesRunInArrivalOrder) {
  // The set's first service is slow; the clear asked meanwhile must not pass it.
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxy", "Wi-Fi"}}, {"sleepMs", 300}});
  auto set = qirvo::test::startProbe(proxy.setAll(7890, {"a"}));
  auto clear = qirvo::test::startProbe(proxy.clearAll());
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return set.done() && clear.done(); }, 20s));
  EXPECT_TRUE(set.value());
  EXPECT_TRUE(clear.value());
  EXPECT_EQ(calls(), join({kList, setCommands("Wi-Fi", "7890", "a"), readBack("Wi-Fi"),
                           setCommands("USB 10/100/1000 LAN", "7890", "a"), readBack("USB 10/100/1000 LAN"), kList,
                           reads("Wi-Fi"), clearCommands("Wi-Fi"), reads("USB 10/100/1000 LAN"),
                           clearCommands("USB 10/100/1000 LAN")}));
  EXPECT_EQ(service(0)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(1)["socksProxy"]["enabled"], false);
}

// The user's own proxy, set before the app set one or after it, stays with its
// bypass list; only what points at the app's listener is switched off.
TEST_F(MacosSystemProxyTest, TheClearSwitchesOffOnlyWhatPointsAtTheAppsListener) {
  json state = macos_tools::defaultState();
  state["services"] = json::array({{{"name", "Wi-Fi"}, {"device", "en0"}},
                                   {{"name", "Ethernet"}, {"device", "en1"}},
                                   {{"name", "Office"}, {"device", "en2"}},
                                   {{"name", "Hotel"}, {"device", "en3"}}});
  // Hotel: the user's proxy on this host at another port, set before the app
  // set any; the app's port is known (the sync notes it before its first write).
  state["services"][3]["webProxy"] = proxyAt("127.0.0.1", 8888);
  state["services"][3]["bypassDomains"] = {"*.hotel,10.0.0.0/8"};
  sandbox.setState(state);
  gate.noteListenerPort(7890);
  const json before = sandbox.state()["services"];
  EXPECT_TRUE(await(proxy.clearAll()));
  EXPECT_EQ(calls(), join({kList, reads("Wi-Fi"), reads("Ethernet"), reads("Office"), reads("Hotel")}));
  EXPECT_EQ(sandbox.state()["services"], before);
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] service \"Hotel\" left alone: its proxy does not point at the app's listener")));

  ASSERT_TRUE(await(proxy.setAll(7890, {"localhost"})));
  // Afterwards the user points Ethernet at a corporate proxy and Office's SOCKS
  // at their own; Office's web proxies still point at the app. Hotel and Wi-Fi
  // stay as the app set them.
  sandbox.updateState([](json& s) {
    s["services"][1]["webProxy"] = proxyAt("proxy.corp", 3128);
    s["services"][1]["secureWebProxy"] = proxyAt("proxy.corp", 3128);
    s["services"][1]["socksProxy"] = proxyAt("127.0.0.1", 7890, false);
    s["services"][1]["bypassDomains"] = {"*.corp"};
    s["services"][2]["socksProxy"] = proxyAt("10.1.1.1", 1080);
  });
  const json ethernet = service(1);
  shell::viewerLogBuffer().clear();
  sandbox.clearJournal();

  EXPECT_TRUE(await(proxy.clearAll()));
  EXPECT_EQ(calls(), join({kList, reads("Wi-Fi"), clearCommands("Wi-Fi"), reads("Ethernet"), reads("Office"),
                           {{"-setwebproxystate", "Office", "off"}, {"-setsecurewebproxystate", "Office", "off"}},
                           reads("Hotel"), clearCommands("Hotel")}));
  EXPECT_EQ(service(0)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(1), ethernet);
  EXPECT_EQ(service(2)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(2)["socksProxy"], proxyAt("10.1.1.1", 1080));
  EXPECT_EQ(service(2)["bypassDomains"], json::array({"localhost"}));
  EXPECT_EQ(service(3)["webProxy"]["enabled"], false);
  EXPECT_EQ(service(3)["bypassDomains"], json::array({""}));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] service \"Ethernet\" left alone: its proxy does not point at the app's listener")));
  EXPECT_TRUE(logged(QStringLiteral("[SYS_PROXY] service \"Office\": switched off the proxies that point at the app's listener")));
  EXPECT_FALSE(logged(QStringLiteral("\"Wi-Fi\"")));
  EXPECT_FALSE(logged(QStringLiteral("\"Hotel\"")));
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
