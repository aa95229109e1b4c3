// The probe against the macOS tools emulator: the exact command lines, each
// failure's warning, a hung tool killed at its limit and a tool that cannot
// start.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "app/network/probe/mac_network_probe.h"
#include "app/platform/command_runner.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/timer_factory.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network {
namespace {

using macos_tools::json;
using namespace std::chrono_literals;

class MacNetworkProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    sandbox.setState(macos_tools::defaultState());
  }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }

  template <class T>
  T await(QCoro::Task<T> task) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 15s));
    return p.value();
  }
  void fail(const std::string& tool, json args, const std::string& stderrText) {
    sandbox.addFault({{"tool", tool}, {"args", std::move(args)}, {"exitCode", 1}, {"stderr", stderrText}});
  }
  static QStringList warnings() {
    QStringList out;
    for (const QString& l : shell::viewerLogBuffer().lines())
      if (l.contains(QStringLiteral("[DNS]"))) out.append(l);
    return out;
  }

  qirvo::test::TempDir dir{"probe"};
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  MacNetworkProbe probe{runner};
};

TEST_F(MacNetworkProbeTest, ReadsTheMachineWithTheExactCommands) {
  sandbox.updateState([](json& s) {
    s["services"][0]["dns"] = json::array({"1.1.1.1", "8.8.8.8"});
    s["services"][1]["enabled"] = false;
    s["services"].push_back({{"name", "USB 10/100/1000 LAN"}, {"device", "en7"}});
    s["dhcp"]["en0"]["domainNameServers"] = json::array({"192.168.1.1", "9.9.9.9"});
  });
  EXPECT_EQ(await(probe.primaryService()), (NetworkServiceRef{QStringLiteral("en0"), QStringLiteral("Wi-Fi")}));
  EXPECT_EQ(await(probe.serviceOrderEntry(QStringLiteral("en7"))),
            (ServiceOrderLookup{true, NetworkServiceRef{QStringLiteral("en7"), QStringLiteral("USB 10/100/1000 LAN")}}));
  EXPECT_EQ(await(probe.serviceOrderEntry(QStringLiteral("en9"))), (ServiceOrderLookup{true, std::nullopt}));
  EXPECT_EQ(await(probe.allNetworkServices()),
            (QStringList{"Wi-Fi", "Thunderbolt Bridge", "USB 10/100/1000 LAN"}));
  EXPECT_EQ(await(probe.networkServiceDns(QStringLiteral("Wi-Fi"))), (QStringList{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(await(probe.networkServiceDns(QStringLiteral("USB 10/100/1000 LAN"))), QStringList());
  EXPECT_EQ(await(probe.resolverDns()), (QStringList{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(await(probe.dhcpDns(QStringLiteral("en0"))), (QStringList{"192.168.1.1", "9.9.9.9"}));

  using Argv = std::vector<std::string>;
  EXPECT_EQ(sandbox.calls("route"), (std::vector<Argv>{{"-n", "get", "default"}}));
  EXPECT_EQ(sandbox.calls("networksetup"),
            (std::vector<Argv>{{"-listnetworkserviceorder"},
                               {"-listnetworkserviceorder"},
                               {"-listnetworkserviceorder"},
                               {"-listallnetworkservices"},
                               {"-getdnsservers", "Wi-Fi"},
                               {"-getdnsservers", "USB 10/100/1000 LAN"}}));
  EXPECT_EQ(sandbox.calls("scutil"), (std::vector<Argv>{{"--dns"}}));
  EXPECT_EQ(sandbox.calls("ipconfig"), (std::vector<Argv>{{"getpacket", "en0"}}));
  EXPECT_TRUE(warnings().isEmpty()) << warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MacNetworkProbeTest, ResolversWithoutNameserversFallBackToThePrimaryServicesDns) {
  sandbox.updateState([](json& s) {
    s["services"][0]["dns"] = json::array({"9.9.9.9"});
    s["resolvers"] = json::array({{{"nameservers", json::array()}, {"domain", "local"}, {"options", "mdns"}}});
  });
  EXPECT_EQ(await(probe.resolverDns()), (QStringList{"9.9.9.9"}));
  // No default route: no primary service, so none.
  sandbox.updateState([](json& s) { s["defaultRoute"] = nullptr; });
  EXPECT_EQ(await(probe.resolverDns()), std::nullopt);
}

TEST_F(MacNetworkProbeTest, EachFailureWarnsOnceAndGivesNone) {
  fail("route", {"-n"}, "route: writing to routing socket: not in table");
  EXPECT_EQ(await(probe.primaryService()), std::nullopt);
  sandbox.setState(macos_tools::defaultState());
  fail("networksetup", {"-listnetworkserviceorder"}, "order broken");
  EXPECT_EQ(await(probe.primaryService()), std::nullopt);
  EXPECT_EQ(await(probe.serviceOrderEntry(QStringLiteral("en0"))), (ServiceOrderLookup{false, std::nullopt}));
  fail("networksetup", {"-listallnetworkservices"}, "list broken");
  EXPECT_EQ(await(probe.allNetworkServices()), std::nullopt);
  fail("networksetup", {"-getdnsservers"}, "Wi-Fi is not a recognized network service.");
  EXPECT_EQ(await(probe.networkServiceDns(QStringLiteral("Wi-Fi"))), std::nullopt);
  fail("scutil", {"--dns"}, "scutil broken");
  EXPECT_EQ(await(probe.resolverDns()), std::nullopt);
  EXPECT_EQ(await(probe.dhcpDns(QStringLiteral("en5"))), std::nullopt);  // the emulator has no packet for it

  const QStringList w = warnings();
  ASSERT_EQ(w.size(), 7) << w.join(QLatin1Char('\n')).toStdString();
  const char* expected[] = {
      "route default failed: route: writing to routing socket: not in table",
      "networksetup service order failed: order broken",
      "list service order failed: order broken",
      "list network services failed: list broken",
      "get DNS failed service=Wi-Fi stderr=Wi-Fi is not a recognized network service.",
      "scutil --dns failed: scutil broken",
      "ipconfig getpacket failed device=en5 stderr=",
  };
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(w[i].contains(QString::fromUtf8(expected[i]))) << w[i].toStdString();
}

TEST_F(MacNetworkProbeTest, AHungToolIsKilledAtItsLimitAndGivesNone) {
  MacNetworkProbe limited(runner, NetworkToolLimits{.commandTimeout = 300ms});
  sandbox.addFault({{"tool", "scutil"}, {"sleepMs", 20000}});
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(await(limited.resolverDns()), std::nullopt);
  EXPECT_LT(clock.elapsed(), 10000);
  const QStringList w = warnings();
  ASSERT_EQ(w.size(), 1);
  EXPECT_TRUE(w[0].contains(QStringLiteral("scutil --dns failed: killed after 300 ms"))) << w[0].toStdString();
}

TEST_F(MacNetworkProbeTest, AToolThatCannotStartThrows) {
  sandbox.setStartable("networksetup", false);
  auto p = qirvo::test::startProbe(probe.networkServiceDns(QStringLiteral("Wi-Fi")));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 15s));
  EXPECT_TRUE(p.failed<ToolStartError>());
  sandbox.setStartable("route", false);
  auto q = qirvo::test::startProbe(probe.primaryService());
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return q.done(); }, 15s));
  EXPECT_TRUE(q.failed<ToolStartError>());
  EXPECT_TRUE(warnings().isEmpty());
}

}  // namespace
}  // namespace qirvo::network
