// The clean-up's listing, its five commands per service and its time limit,
// against the macOS tools emulator.
#include "host/lib/termination/macos_proxy_termination_cleanup.h"

#include <chrono>
#include <gtest/gtest.h>

#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::host {
namespace {

using macos_tools::MacosToolsSandbox;
using Calls = std::vector<std::vector<std::string>>;

Calls fiveCommands(const std::string& service) {
  return {{"-setautoproxystate", service, "off"},
          {"-setwebproxystate", service, "off"},
          {"-setsecurewebproxystate", service, "off"},
          {"-setsocksfirewallproxystate", service, "off"},
          {"-setproxybypassdomains", service, ""}};
}

struct ProxyTerminationCleanup : ::testing::Test {
  test::TempDir dir{"cleanup"};
  test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox sandbox{dir.path() / "root"};
  std::vector<int> exits;
  std::vector<std::string> logs;

  MacOSProxyTerminationCleanup cleanup(std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
    ProxyTerminationCleanupOptions o;
    o.networksetupPath = sandbox.toolPath("/usr/sbin/networksetup");
    o.commandLimit = limit;
    o.log = [this](HostLogLevel, std::string_view tag, std::string_view m) {
      logs.push_back("[" + std::string(tag) + "] " + std::string(m));
    };
    o.exitProcess = [this](int status) { exits.push_back(status); };
    return MacOSProxyTerminationCleanup(std::move(o));
  }

  void setServices(const std::vector<std::pair<std::string, bool>>& services) {
    sandbox.updateState([&](macos_tools::json& state) {
      auto proto = state["services"][0];
      state["services"] = macos_tools::json::array();
      int n = 0;
      for (const auto& [name, enabled] : services) {
        auto s = proto;
        s["name"] = name;
        s["device"] = "en" + std::to_string(n++);
        s["enabled"] = enabled;
        s["webProxy"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 7890}};
        state["services"].push_back(s);
      }
    });
  }
};

TEST(ProxyTerminationCleanupParse, ServiceListing) {
  struct Case {
    std::string output;
    std::vector<std::string> services;
  };
  const Case cases[] = {
      {"An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*USB LAN\nThunderbolt Bridge\n",
       {"Wi-Fi", "Thunderbolt Bridge"}},
      {"header with * inside\r\n  Office VPN  \r\n\r\n\t\n*  Disabled\nLAN*2\n", {"Office VPN"}},
      {"", {}},
      {"\n\n   \n", {}},
      {"Wi-Fi", {"Wi-Fi"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MacOSProxyTerminationCleanup::parseNetworkServices(c.output), c.services) << c.output;
}

TEST_F(ProxyTerminationCleanup, HandlerClosesEveryEnabledServiceThenExits) {
  setServices({{"Wi-Fi", true}, {"  Office LAN ", true}, {"USB Modem", false}});
  auto c = cleanup();
  c.handleTermination(SIGTERM);
  Calls expected{{"-listallnetworkservices"}};
  for (const auto* service : {"Wi-Fi", "Office LAN"})
    for (auto& call : fiveCommands(service)) expected.push_back(call);
  EXPECT_EQ(sandbox.calls("networksetup"), expected);
  EXPECT_EQ(exits, std::vector<int>{143});
  EXPECT_EQ(logs, std::vector<std::string>{"[SYS_PROXY] termination signal received, closing macOS system proxy"});
  // The emulated machine has its proxies off.
  for (const auto& s : sandbox.state()["services"]) {
    if (s["enabled"].get<bool>()) {
      EXPECT_FALSE(s["webProxy"]["enabled"].get<bool>()) << s["name"];
    }
  }

  // A later signal changes nothing.
  sandbox.clearJournal();
  c.handleTermination(SIGINT);
  EXPECT_TRUE(sandbox.calls("networksetup").empty());
  EXPECT_EQ(exits, std::vector<int>{143});
}

TEST_F(ProxyTerminationCleanup, FailedOrMissingListingExitsAtOnce) {
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-listallnetworkservices"}}, {"exitCode", 1}});
  auto failing = cleanup();
  failing.handleTermination(SIGHUP);
  EXPECT_EQ(sandbox.calls("networksetup"), (Calls{{"-listallnetworkservices"}}));
  EXPECT_EQ(exits, std::vector<int>{129});

  sandbox.setStartable("networksetup", false);
  auto missing = cleanup();
  EXPECT_EQ(missing.runNetworkSetup({"-listallnetworkservices"}, true), (CommandResult{-1, ""}));
  missing.handleTermination(SIGINT);
  EXPECT_EQ(exits, (std::vector<int>{129, 130}));
}

TEST_F(ProxyTerminationCleanup, HangingCommandIsStoppedAtTheLimitAndTheNextRuns) {
  setServices({{"Wi-Fi", true}});
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxystate"}}, {"sleepMs", 5000}});
  auto c = cleanup(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.runNetworkSetup({"-setwebproxystate", "Wi-Fi", "off"}, false), (CommandResult{-2, ""}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  c.closeSystemProxy("Wi-Fi");
  Calls expected{{"-setwebproxystate", "Wi-Fi", "off"}};
  for (auto& call : fiveCommands("Wi-Fi")) expected.push_back(call);
  EXPECT_EQ(sandbox.calls("networksetup"), expected);
}

TEST_F(ProxyTerminationCleanup, LargeOutputIsDrainedNotTakenForAHang) {
  // Far more than a pipe holds (64 KiB).
  std::string line(1000, 'x');
  sandbox.addFault({{"tool", "networksetup"},
                    {"args", {"-listallnetworkservices"}},
                    {"stdout", line + "\n"},
                    {"stdoutRepeat", 400}});
  auto c = cleanup();
  const auto result = c.runNetworkSetup({"-listallnetworkservices"}, true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), 400u * 1001u);
  EXPECT_EQ(c.runNetworkSetup({"-listallnetworkservices"}, false).output, "");
}

}  // namespace
}  // namespace qirvo::host
