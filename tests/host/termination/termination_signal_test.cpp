// A running QirvoVPN ended by a termination signal runs its clean-up through the
// emulator's networksetup and exits with 128 + n. This process never pointed a
// service at its listener, so the clean-up reads every service and leaves the
// user's own proxy as it is.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/platform/spawn.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace {

using namespace std::chrono_literals;
using qirvo::macos_tools::MacosToolsSandbox;

// Whether the process catches the signal (its handlers are installed).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

struct Host {
  pid_t pid = -1;
  ~Host() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Exit status, or -1 when it did not exit normally within the deadline.
  int waitExit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
};

struct TerminationSignal : ::testing::Test {
  qirvo::test::TempDir dir{"hostsig"};
  qirvo::test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox sandbox{dir.path() / "root"};

  void start(Host& host) {
    auto env = sandbox.environment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QIRVO_APP_SUPPORT_DIR=" + (dir.path() / "support").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir.path() / "config").string());
    // A start that fails ends the host on its own; this one must be running.
    env.push_back(std::string("QIRVO_VUVADAR_PATH=") + CORVEL_PRODUCT_LIBRARY);
    const std::string bin = std::getenv("QIRVO_BIN_DIR");
    qirvo::platform::SpawnOptions options;
    options.environment = env;
    options.stdoutPath = (dir.path() / "host.log").string();
    options.stderrPath = (dir.path() / "host.log").string();
    host.pid = qirvo::platform::spawnChild({bin + "/QirvoVPN"}, options);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!(catches(host.pid, SIGTERM) && catches(host.pid, SIGHUP) && catches(host.pid, SIGINT))) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the host never installed its handlers";
      std::this_thread::sleep_for(10ms);
    }
  }

  // The clean-up's proxy reads; the running app's own calls (its DNS capture)
  // interleave with them and are left out.
  std::vector<std::vector<std::string>> cleanupCalls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : sandbox.calls("networksetup")) {
      if (call.empty()) continue;
      const std::string& verb = call.front();
      if (verb == "-listallnetworkservices" || verb.find("proxy") != std::string::npos) out.push_back(call);
    }
    return out;
  }

  // What a failure report needs: every emulated call with its time, and the
  // host's proxy and start-up lines.
  std::string diagnostics() const {
    std::string out = "networksetup calls:\n";
    for (const auto& call : sandbox.calls("networksetup")) {
      for (const auto& arg : call) out += " " + arg;
      out += "\n";
    }
    out += "host log:\n";
    std::ifstream log(dir.path() / "host.log");
    std::string line;
    while (std::getline(log, line))
      if (line.find("SYS_PROXY") != std::string::npos || line.find("STARTUP") != std::string::npos ||
          line.find("ERROR") != std::string::npos)
        out += line.substr(0, 240) + "\n";
    return out;
  }

  std::vector<std::vector<std::string>> expectedCalls(const std::vector<std::string>& services) const {
    std::vector<std::vector<std::string>> calls{{"-listallnetworkservices"}};
    for (const auto& s : services) {
      calls.push_back({"-getwebproxy", s});
      calls.push_back({"-getsecurewebproxy", s});
      calls.push_back({"-getsocksfirewallproxy", s});
      calls.push_back({"-getautoproxyurl", s});
    }
    return calls;
  }
};

TEST_F(TerminationSignal, EachSignalRunsTheCleanUpAndExitsLeavingTheUsersProxy) {
  sandbox.updateState([](qirvo::macos_tools::json& state) {
    state["services"][0]["webProxy"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 8888}};
    state["services"][0]["bypassDomains"] = {"*.corp"};
  });
  const auto services = sandbox.state()["services"];
  const std::pair<int, int> cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
  for (const auto& [signal, status] : cases) {
    SCOPED_TRACE(signal);
    sandbox.clearJournal();
    Host host;
    start(host);
    // A write to a closed pipe or socket fails instead of ending the host: the
    // host is still there to answer the next signal with its own status.
    ASSERT_EQ(kill(host.pid, SIGPIPE), 0);
    ASSERT_EQ(kill(host.pid, signal), 0);
    EXPECT_EQ(host.waitExit(10s), status) << diagnostics();
    EXPECT_EQ(cleanupCalls(), expectedCalls({"Wi-Fi", "Thunderbolt Bridge"})) << diagnostics();
    EXPECT_EQ(sandbox.state()["services"], services);
  }
}

TEST_F(TerminationSignal, HangingCommandIsStoppedAndASecondSignalChangesNothing) {
  sandbox.addFault({{"tool", "networksetup"}, {"args", {"-getwebproxy", "Wi-Fi"}}, {"sleepMs", 60000}});
  Host host;
  start(host);
  ASSERT_EQ(kill(host.pid, SIGTERM), 0);
  // The journal has the call before the emulator starts to hang in it.
  const std::vector<std::string> hanging{"-getwebproxy", "Wi-Fi"};
  const auto end = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    const auto calls = sandbox.calls("networksetup");
    if (std::find(calls.begin(), calls.end(), hanging) != calls.end()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the clean-up never reached the hanging command";
    std::this_thread::sleep_for(10ms);
  }
  kill(host.pid, SIGINT);
  // The exit status is the first signal's. The runs follow one another, so the
  // next service's reads show the hanging one was stopped; Wi-Fi, unread, is
  // left as it is.
  EXPECT_EQ(host.waitExit(30s), 143) << diagnostics();
  auto expected = expectedCalls({"Thunderbolt Bridge"});
  expected.insert(expected.begin() + 1, hanging);
  EXPECT_EQ(cleanupCalls(), expected) << diagnostics();
}

}  // namespace
