// The clean-up's listing, its reads and clear commands per service, its time
// limit and its failures, against the macOS tools emulator; and its order
// against a set of the app's that comes while it runs.
#include "host/lib/termination/macos_proxy_termination_cleanup.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "app/state/async/completer.h"
#include "tests/support/async_probe.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::host {
namespace {

using macos_tools::json;
using macos_tools::MacosToolsSandbox;
using Calls = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

Calls reads(const std::string& service) {
  return {{"-getwebproxy", service},
          {"-getsecurewebproxy", service},
          {"-getsocksfirewallproxy", service},
          {"-getautoproxyurl", service}};
}
Calls fiveCommands(const std::string& service) {
  return {{"-setautoproxystate", service, "off"},
          {"-setwebproxystate", service, "off"},
          {"-setsecurewebproxystate", service, "off"},
          {"-setsocksfirewallproxystate", service, "off"},
          {"-setproxybypassdomains", service, ""}};
}
Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Calls kList{{"-listallnetworkservices"}};
const char* const kReceived = "[SYS_PROXY] termination signal received, closing macOS system proxy";

json proxyAt(const std::string& host, int port) { return {{"enabled", true}, {"host", host}, {"port", port}}; }

struct Service {
  std::string name;
  bool enabled = true;
  json webProxy = proxyAt("127.0.0.1", 7890);  // the app's own listener
  json bypass = json::array();
};

struct ProxyTerminationCleanup : ::testing::Test {
  test::TempDir dir{"cleanup"};
  test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox sandbox{dir.path() / "root"};
  network::SystemProxyGate gate;
  std::mutex logMutex;
  std::vector<int> exits;
  std::vector<std::string> logs;

  ProxyTerminationCleanup() { gate.noteListenerPort(7890); }

  ProxyTerminationCleanupOptions options(std::chrono::milliseconds limit = 1000ms) {
    ProxyTerminationCleanupOptions o;
    o.networksetupPath = sandbox.toolPath(platform::kNetworksetupPath);
    o.commandLimit = limit;
    o.gate = &gate;
    o.log = [this](HostLogLevel, std::string_view tag, std::string_view m) {
      std::lock_guard lock(logMutex);
      logs.push_back("[" + std::string(tag) + "] " + std::string(m));
    };
    o.exitProcess = [this](int status) { exits.push_back(status); };
    return o;
  }
  MacOSProxyTerminationCleanup cleanup(std::chrono::milliseconds limit = 1000ms) {
    return MacOSProxyTerminationCleanup(options(limit));
  }

  void setServices(const std::vector<Service>& services) {
    sandbox.updateState([&](json& state) {
      auto proto = state["services"][0];
      state["services"] = json::array();
      int n = 0;
      for (const Service& service : services) {
        auto s = proto;
        s["name"] = service.name;
        s["device"] = "en" + std::to_string(n++);
        s["enabled"] = service.enabled;
        s["webProxy"] = service.webProxy;
        s["bypassDomains"] = service.bypass;
        state["services"].push_back(s);
      }
    });
  }
  json service(const std::string& name) const {
    const json state = sandbox.state();
    for (const json& s : state["services"])
      if (s["name"] == name) return s;
    return {};
  }
  bool loggedLine(const std::string& part) {
    std::lock_guard lock(logMutex);
    for (const std::string& l : logs)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(ProxyTerminationCleanup, HandlerClosesEveryServiceOfTheAppThenExits) {
  setServices({{"Wi-Fi"}, {"Office LAN"}, {"USB Modem", false}});
  auto c = cleanup();
  c.handleTermination(SIGTERM);
  EXPECT_EQ(sandbox.calls("networksetup"),
            join({kList, reads("Wi-Fi"), fiveCommands("Wi-Fi"), reads("Office LAN"), fiveCommands("Office LAN")}));
  EXPECT_EQ(exits, std::vector<int>{143});
  EXPECT_EQ(logs, std::vector<std::string>{kReceived});
  // The emulated machine has its proxies off.
  const json state = sandbox.state();
  for (const auto& s : state["services"]) {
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

// The listing's names are trimmed; a service the tool then does not know by
// that name is skipped with a warning, and the next one is still cleared.
TEST_F(ProxyTerminationCleanup, AServiceTheToolDoesNotKnowIsSkipped) {
  setServices({{"  Office LAN "}, {"Wi-Fi"}});
  auto c = cleanup();
  c.handleTermination(SIGTERM);
  EXPECT_EQ(sandbox.calls("networksetup"),
            join({kList, {reads("Office LAN")[0]}, reads("Wi-Fi"), fiveCommands("Wi-Fi")}));
  EXPECT_EQ(logs, (std::vector<std::string>{
                      kReceived, "[SYS_PROXY] networksetup does not know the service \"Office LAN\"; skipped"}));
  EXPECT_FALSE(service("Wi-Fi")["webProxy"]["enabled"].get<bool>());
  EXPECT_EQ(exits, std::vector<int>{143});
}

TEST_F(ProxyTerminationCleanup, TheUsersOwnProxyAndBypassListStay) {
  setServices({{"Wi-Fi"},
               {"Office LAN", true, proxyAt("127.0.0.1", 8888), json::array({"*.corp", "10.0.0.0/8"})},
               {"Hotel", true, proxyAt("proxy.hotel", 7890), json::array({"*.hotel"})}});
  const json office = service("Office LAN");
  const json hotel = service("Hotel");
  auto c = cleanup();
  c.handleTermination(SIGTERM);
  EXPECT_EQ(sandbox.calls("networksetup"),
            join({kList, reads("Wi-Fi"), fiveCommands("Wi-Fi"), reads("Office LAN"), reads("Hotel")}));
  EXPECT_FALSE(service("Wi-Fi")["webProxy"]["enabled"].get<bool>());
  EXPECT_EQ(service("Office LAN"), office);
  EXPECT_EQ(service("Hotel"), hotel);
  EXPECT_EQ(logs, (std::vector<std::string>{
                      kReceived,
                      "[SYS_PROXY] service \"Office LAN\" left alone: its proxy does not point at the app's listener",
                      "[SYS_PROXY] service \"Hotel\" left alone: its proxy does not point at the app's listener"}));
  EXPECT_EQ(exits, std::vector<int>{143});
}

TEST_F(ProxyTerminationCleanup, FailedOrMissingListingExitsAtOnce) {
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-listallnetworkservices"}}, {"exitCode", 1}});
  auto failing = cleanup();
  failing.handleTermination(SIGHUP);
  EXPECT_EQ(sandbox.calls("networksetup"), kList);
  EXPECT_EQ(exits, std::vector<int>{129});
  EXPECT_TRUE(loggedLine("[SYS_PROXY] networksetup -listallnetworkservices: exit 1"));

  sandbox.setStartable("networksetup", false);
  auto missing = cleanup();
  EXPECT_EQ(missing.runNetworkSetup({"-listallnetworkservices"}, true), (CommandResult{-1, ""}));
  missing.handleTermination(SIGINT);
  EXPECT_EQ(exits, (std::vector<int>{129, 130}));
  EXPECT_TRUE(loggedLine("[SYS_PROXY] networksetup -listallnetworkservices: could not be started"));
}

TEST_F(ProxyTerminationCleanup, AFailedOrHangingCommandIsLoggedAndTheNextRuns) {
  setServices({{"Wi-Fi"}, {"Ethernet"}});
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxystate", "Wi-Fi"}}, {"sleepMs", 5000}});
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-setsecurewebproxystate", "Wi-Fi"}}, {"exitCode", 1}});
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-getwebproxy", "Ethernet"}}, {"exitCode", 1}});
  auto c = cleanup(200ms);
  EXPECT_EQ(c.runNetworkSetup({"-setwebproxystate", "Wi-Fi", "off"}, false), (CommandResult{-2, ""}));
  sandbox.clearJournal();
  c.handleTermination(SIGTERM);
  // Ethernet's proxies could not be read, so they are not taken for the app's.
  EXPECT_EQ(sandbox.calls("networksetup"), join({kList, reads("Wi-Fi"), fiveCommands("Wi-Fi"), {reads("Ethernet")[0]}}));
  EXPECT_EQ(logs, (std::vector<std::string>{kReceived,
                                            "[SYS_PROXY] networksetup -setwebproxystate Wi-Fi off: stopped at its time limit",
                                            "[SYS_PROXY] networksetup -setsecurewebproxystate Wi-Fi off: exit 1",
                                            "[SYS_PROXY] networksetup -getwebproxy Ethernet: exit 1"}));
  EXPECT_EQ(exits, std::vector<int>{143});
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

// A set of the app's against the clean-up on its own thread.
struct CleanUpAgainstASet : ProxyTerminationCleanup {
  void SetUp() override {
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    setServices({{"Wi-Fi"}});
  }
  void TearDown() override {
    if (thread.joinable()) thread.join();
    qunsetenv("QIRVO_TOOL_ROOT");
  }
  template <class T>
  T await(QCoro::Task<T> task) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 20s));
    return p.value();
  }
  // Every run whose arguments start a "set" (the app's writes turn proxies on).
  Calls appSets() const {
    Calls out;
    for (const auto& c : sandbox.calls("networksetup"))
      if (c.size() >= 3 && c[0].rfind("-set", 0) == 0 && c.back() != "off" && c[0] != "-setproxybypassdomains")
        out.push_back(c);
    return out;
  }

  std::shared_ptr<platform::ProcessCommandRunner> runner = std::make_shared<platform::ProcessCommandRunner>();
  std::thread thread;
};

// The clean-up is held inside its clear, after its first clear command; the
// app's set asked then reaches no tool, and the clear's commands finish.
TEST_F(CleanUpAgainstASet, ASetAskedDuringTheCleanUpNeverReachesTheTool) {
  std::promise<void> inside;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  auto o = options();
  network::BlockingToolRunner real = network::spawningToolRunner(o.networksetupPath, o.commandLimit);
  o.runner = [real, &inside, resumed, held = false](const std::vector<std::string>& args) mutable {
    network::ToolRun r = real(args);
    if (!held && args.front() == "-setautoproxystate") {
      held = true;
      inside.set_value();
      resumed.wait();
    }
    return r;
  };
  MacOSProxyTerminationCleanup c(std::move(o));
  thread = std::thread([&c] { c.handleTermination(SIGTERM); });
  inside.get_future().wait();

  network::MacosSystemProxy app(runner, {}, {.gate = &gate});
  EXPECT_FALSE(await(app.setAll(7890, {"localhost"})));
  EXPECT_TRUE(appSets().empty());
  resume.set_value();
  thread.join();

  EXPECT_EQ(sandbox.calls("networksetup"), join({kList, reads("Wi-Fi"), fiveCommands("Wi-Fi")}));
  EXPECT_FALSE(service("Wi-Fi")["webProxy"]["enabled"].get<bool>());
  EXPECT_EQ(exits, std::vector<int>{143});
}

// The app's set has a command running when the signal comes: the clean-up
// waits for it, then clears; the set's later commands are refused.
TEST_F(CleanUpAgainstASet, TheCleanUpWaitsForASetCommandAlreadyRunning) {
  // Holds the app's first write until the test lets it run.
  struct HeldRunner : platform::CommandRunner {
    std::shared_ptr<platform::CommandRunner> real;
    async::Completer<void> release;
    bool holding = false;
    bool first = true;
    QCoro::Task<platform::CommandResult> run(QString program, QStringList arguments,
                                             std::optional<std::chrono::milliseconds> timeout,
                                             std::stop_token stop) override {
      if (arguments.front().startsWith(QStringLiteral("-set")) && std::exchange(first, false)) {
        holding = true;
        co_await release.future();
      }
      co_return co_await real->run(std::move(program), std::move(arguments), timeout, stop);
    }
  };
  auto held = std::make_shared<HeldRunner>();
  held->real = runner;
  network::MacosSystemProxy app(held, {}, {.gate = &gate});
  setServices({{"Wi-Fi", true, json{{"enabled", false}, {"host", "127.0.0.1"}, {"port", 7890}}}});
  auto set = qirvo::test::startProbe(app.setAll(7890, {"localhost"}));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return held->holding; }, 20s));

  MacOSProxyTerminationCleanup c(options());
  thread = std::thread([&c] { c.handleTermination(SIGTERM); });
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return gate.isClosed(); }, 20s));
  // Closed, and waiting for the running command: the clean-up has run nothing.
  EXPECT_EQ(sandbox.calls("networksetup"), kList);

  held->release.complete();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return set.done(); }, 20s));
  EXPECT_FALSE(set.value());
  thread.join();

  // The set's one command, then the whole clear of what it turned on.
  EXPECT_EQ(sandbox.calls("networksetup"),
            join({kList, {{"-setwebproxystate", "Wi-Fi", "on"}}, kList, reads("Wi-Fi"), fiveCommands("Wi-Fi")}));
  EXPECT_FALSE(service("Wi-Fi")["webProxy"]["enabled"].get<bool>());
  EXPECT_EQ(exits, std::vector<int>{143});
}

}  // namespace
}  // namespace qirvo::host
