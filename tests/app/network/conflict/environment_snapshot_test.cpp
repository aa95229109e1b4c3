// The snapshot and the whole check against the macOS tools emulator: real child
// processes in a private sysroot, the interface list scripted.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QElapsedTimer>

#include <csignal>
#include <semaphore>

#include "app/network/conflict/network_conflict_detector.h"
#include "app/platform/command_runner.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/network/conflict/conflict_test_support.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network {
namespace {

using macos_tools::json;
using macos_tools::MacosToolsSandbox;
using namespace std::chrono_literals;
using test::logged;
using test::loggedCount;

// A Mac with Tailscale up: the default route and an interface over tailscale0,
// the system proxy on the app's own port.
json tailscaleMachine() {
  // Only the routes, the process list and the first service's web proxy are replaced; the rest
  // stays as the sandbox's default state gives it. The tests below depend on the sizes made here:
  // two routes and three processes.
  json state = macos_tools::defaultState();
  state["routes"] = json::array({
      {{"destination", "default"}, {"gateway", "100.64.0.1"}, {"flags", "UGScg"}, {"netif", "tailscale0"},
       {"family", "inet"}},
      {{"destination", "192.168.1.0/24"}, {"gateway", "link#6"}, {"flags", "UCS"}, {"netif", "en0"}, {"family", "inet"}},
  });
  state["processes"] = json::array({"/sbin/launchd", "/Applications/Qirvo.app/Contents/MacOS/QirvoVPNCore",
                                    "/Applications/Tailscale.app/Contents/MacOS/IPNExtension"});
  // The port matters to the detector tests: they expect no system_proxy signal while it equals the
  // app's mixed port, and one as soon as that port moves to 7891.
  state["services"][0]["webProxy"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 7890}};
  return state;
}

// Uses the same names, en0 and tailscale0, as the routes in tailscaleMachine(), so the scripted
// list and the tools' output describe one machine.
records::List<InterfaceEntry> tailscaleInterfaces() {
  return {InterfaceEntry{.name = "en0", .addresses = {"192.168.1.23"}},
          InterfaceEntry{.name = "tailscale0", .addresses = {"100.100.1.1"}}};
}

// Member order is part of the design: the sandbox lives under dir, and runner takes timers in its
// own initializer, so each has to be declared after what it uses.
class EnvironmentSnapshotTest : public ::testing::Test {
 protected:
  // The log buffer outlives a single test, so it is emptied first; otherwise logged() and
  // loggedCount() could match lines of an earlier test. The variable points tool lookups at this
  // sandbox, and TearDown removes it so that later tests do not inherit the path.
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    sandbox.setState(tailscaleMachine());
  }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }

  // Makes a new collector over the fixture's shared runner, interface list and timers, so faults
  // and hooks set beforehand apply to it. Only the limit varies: the default appears as 850 ms in
  // the log text checked below, and the hanging list uses 200 ms.
  EnvironmentSnapshotCollector collector(std::chrono::milliseconds limit = EnvironmentSnapshotCollector::kStepLimit) {
    return EnvironmentSnapshotCollector({.runner = runner, .interfaces = interfaces, .timers = timers, .stepLimit = limit});
  }
  // Starts the coroutine and spins until it is done. The 10 s are a ceiling for a stuck run, not a
  // delay. EXPECT is used because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  NetworkEnvironmentSnapshot collect(const EnvironmentSnapshotCollector& c) {
    auto probe = qirvo::test::startProbe(c.collect({}));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return probe.done(); }, 10s));
    return probe.value();
  }
  // Pids of the journalled calls of one tool.
  std::vector<int> pidsOf(const std::string& tool) const {
    // An entry without a pid is kept as 0 rather than dropped, so the result still has one element
    // per journalled call.
    std::vector<int> pids;
    for (const json& e : sandbox.journal())
      if (e.value("tool", "") == tool) pids.push_back(e.value("pid", 0));
    return pids;
  }

  qirvo::test::TempDir dir{"conflict"};
  qirvo::test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  // Shared with the collectors, so a test can set its before hook to make the listing throw or
  // block.
  std::shared_ptr<test::ScriptedInterfaces> interfaces = std::make_shared<test::ScriptedInterfaces>(tailscaleInterfaces());
};

TEST_F(EnvironmentSnapshotTest, CollectsAllFourPartsFromTheToolsAtTheirFixedPaths) {
  const NetworkEnvironmentSnapshot s = collect(collector());
  // An assertion that stops the test, as the next line indexes the first route.
  ASSERT_EQ(s.routes.size(), 2u);
  EXPECT_EQ(s.routes[0], (RouteEntry{"default", "100.64.0.1", "tailscale0"}));
  EXPECT_EQ(s.interfaces.size(), 2u);
  EXPECT_EQ(s.processes.size(), 3u);
  ASSERT_TRUE(s.systemProxy);
  EXPECT_TRUE(s.systemProxy->enabled);
  EXPECT_EQ(s.systemProxy->entries.toVector(), (std::vector<SystemProxyEntry>{{"127.0.0.1", 7890}}));

  EXPECT_EQ(sandbox.calls("netstat"), (std::vector<std::vector<std::string>>{{"-rn"}}));
  // The trailing "=" blanks the column heading, so ps prints no header line and the three
  // processes counted above are all real names.
  EXPECT_EQ(sandbox.calls("ps"), (std::vector<std::vector<std::string>>{{"-axo", "comm="}}));
  EXPECT_EQ(sandbox.calls("scutil"), (std::vector<std::vector<std::string>>{{"--proxy"}}));
  // Started from the tool root, never through the search path.
  for (const json& e : sandbox.journal()) {
    const std::string tool = e.value("tool", "");
    // ps belongs in /bin, the other tools in /usr/sbin: netstat becomes /usr/sbin/netstat, which
    // toolPath() then maps into the sandbox for comparison with the journalled path.
    const std::string expected = tool == "ps" ? "/bin/ps" : "/usr/sbin/" + tool;
    EXPECT_EQ(e.value("path", ""), sandbox.toolPath(expected));
  }
}

TEST_F(EnvironmentSnapshotTest, ANonZeroExitKeepsItsOutputAndGivesNoneWithout) {
  // The exit code alone must not discard a usable table: this single line still gives one route,
  // over utun9.
  sandbox.addFault({{"tool", "netstat"}, {"exitCode", 1}, {"stdout", "default 10.0.0.1 UGSc utun9\n"}});
  // Blank output counts as no process, and the text on stderr must not turn up as one.
  sandbox.addFault({{"tool", "ps"}, {"exitCode", 1}, {"stdout", "  \n"}, {"stderr", "ps: boom\n"}});
  sandbox.addFault({{"tool", "scutil"}, {"exitCode", 2}});
  const NetworkEnvironmentSnapshot s = collect(collector());
  ASSERT_EQ(s.routes.size(), 1u);
  EXPECT_EQ(s.routes[0].interface, "utun9");
  EXPECT_TRUE(s.processes.empty());
  // With no output at all the proxy is absent, which is different from a proxy that was read and
  // found disabled.
  EXPECT_EQ(s.systemProxy, std::nullopt);
  EXPECT_EQ(s.interfaces.size(), 2u);
  EXPECT_FALSE(logged("snapshot skipped"));  // a failing tool is not a failed step
}

TEST_F(EnvironmentSnapshotTest, AnOverrunningToolIsKilledAtTheLimitAndTheRestIsKept) {
  // The tool would run for 5000 ms against a limit of 850 ms. The 3000 ms bound lies between them:
  // waiting for the tool fails the test, while a slow machine still has about two seconds to
  // spare.
  sandbox.addFault({{"tool", "ps"}, {"sleepMs", 5000}});
  QElapsedTimer clock;
  clock.start();
  const NetworkEnvironmentSnapshot s = collect(collector());
  EXPECT_LT(clock.elapsed(), 3000) << "the check waits for the limit, not for the tool";
  EXPECT_TRUE(s.processes.empty());
  EXPECT_EQ(s.routes.size(), 2u);
  EXPECT_TRUE(s.systemProxy);
  // The limit is part of the expected text, so a change of kStepLimit has to be made here too.
  EXPECT_TRUE(logged("[NET_CONFLICT] ps snapshot skipped: timed out after 850 ms"));
  // The child was killed and reaped: its pid is gone.
  const std::vector<int> pids = pidsOf("ps");
  ASSERT_EQ(pids.size(), 1u);
  // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody has
  // waited for still exists as a zombie, so this also proves the reaping. A pid of 0 would address
  // the test's own process group and succeed, which fails the check instead of passing it by
  // accident.
  EXPECT_NE(::kill(pids[0], 0), 0);
}

TEST_F(EnvironmentSnapshotTest, AToolThatCannotStartLeavesOnlyItsPartEmpty) {
  // Not being able to start is a failed step and is logged as skipped, unlike the non-zero exits
  // in the test above, which leave no such line.
  sandbox.setStartable("scutil", false);
  const NetworkEnvironmentSnapshot s = collect(collector());
  EXPECT_EQ(s.systemProxy, std::nullopt);
  EXPECT_EQ(s.routes.size(), 2u);
  EXPECT_EQ(s.processes.size(), 3u);
  EXPECT_EQ(s.interfaces.size(), 2u);
  EXPECT_TRUE(logged("[NET_CONFLICT] scutil snapshot skipped: "));
}

TEST_F(EnvironmentSnapshotTest, TheInterfaceStepDegradesOnFailureAndAtItsLimit) {
  // The exception's own text becomes the reason in the log line checked below.
  interfaces->before = [] { throw std::runtime_error("no interface list"); };
  EXPECT_TRUE(collect(collector()).interfaces.empty());
  EXPECT_TRUE(logged("[NET_CONFLICT] interface snapshot skipped: no interface list"));

  // A listing that hangs is left on its worker; the check goes on without it.
  auto release = std::make_shared<std::binary_semaphore>(0);
  // The lambda holds its own reference to the semaphore, as the worker may still be inside
  // acquire() after the test body has ended.
  interfaces->before = [release] { release->acquire(); };
  const NetworkEnvironmentSnapshot s = collect(collector(200ms));
  // Has to come after collect(), or the listing would finish in time and no limit would be
  // reached. It comes before the checks so that the blocked worker is let go whatever they find.
  release->release();
  EXPECT_TRUE(s.interfaces.empty());
  EXPECT_EQ(s.routes.size(), 2u);
  // This reason starts with a capital letter, unlike the "timed out after 850 ms" of an
  // overrunning tool; the two texts are matched separately.
  EXPECT_TRUE(logged("[NET_CONFLICT] interface snapshot skipped: Timed out after 200 ms"));
}

// Adds a provider container to the sandbox fixture, so the detector is obtained through its
// provider and reads its settings from a store held in memory.
class NetworkConflictDetectorTest : public EnvironmentSnapshotTest {
 protected:
  // The base class is built first, so runner, interfaces and timers already exist when they are
  // handed to the override; the container is also destroyed before them.
  NetworkConflictDetectorTest()
      : container({state::configStoreProvider.overrideWith([] { return std::make_shared<qirvo::test::MemoryConfigStore>(); }),
                   test::platformOverride({.runner = runner, .interfaces = interfaces, .timers = timers})}) {}
  // Edits a copy of the current patch and stores it, so edits add up: after TUN is switched on, a
  // later change of the mixed port leaves it on.
  void editPatch(const std::function<void(config::ClashConfig&)>& edit) {
    container.readNotifier(state::configStoreProvider)
        ->setClashConfigPatch(container.read(state::configStoreProvider).clashConfigPatch.copyWith(edit));
  }
  NetworkConflictNotice detect(NetworkConflictDetector& detector) {
    auto probe = qirvo::test::startProbe(detector.detect());
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return probe.done(); }, 10s));
    return probe.value();
  }
  state::ProviderContainer container;
};

TEST_F(NetworkConflictDetectorTest, TailscaleUnderTunGivesTheSameNoticeOnEveryCheck) {
  auto detector = container.read(networkConflictDetectorProvider);
  EXPECT_EQ(detector, container.read(networkConflictDetectorProvider));  // kept alive
  // TUN off (the default patch): nothing, as the proxy points at the app itself.
  const NetworkConflictNotice clean = detect(*detector);
  EXPECT_FALSE(clean.hasSignals());
  EXPECT_EQ(clean.fingerprint, "none:environmentSnapshot");
  EXPECT_EQ(clean.message, "");
  EXPECT_TRUE(logged("[NET_CONFLICT] checked trigger=environmentSnapshot routes=2 interfaces=2 processes=3 result=none"));

  // The setting is read at the check, not when the detector was made.
  editPatch([](config::ClashConfig& c) { c.tun.enable = true; });
  // Two checks of an unchanged machine must agree down to the fingerprint, so a repeated conflict
  // can be recognised as the same one.
  for (int check = 0; check < 2; ++check) {
    const NetworkConflictNotice n = detect(*detector);
    EXPECT_EQ(n.ruleIds(), (QStringList{"default_route", "virtual_interface"}));
    // The same value as in the notice tests, which build it from these two rules with the entity
    // Tailscale.
    EXPECT_EQ(n.fingerprint, "3376a7d94b8ec0b76308888ecebd3467");
    EXPECT_EQ(n.detailsText(), "Tailscale may be taking over system routes. Tailscale has an active network interface.");
  }
  // One line for each pass of the loop. The first check, with TUN off, logged its result=none line
  // instead and adds nothing to the count.
  EXPECT_EQ(loggedCount("[NET_CONFLICT] detected trigger=environmentSnapshot fingerprint=3376a7d94b8ec0b76308888ecebd3467 "
                        "rules=default_route,virtual_interface signals="),
            2);

  // The app's mixed port moves: its own proxy entry is now foreign.
  editPatch([](config::ClashConfig& c) { c.mixedPort = 7891; });
  EXPECT_EQ(detect(*detector).ruleIds(), (QStringList{"default_route", "virtual_interface", "system_proxy"}));
}

TEST_F(NetworkConflictDetectorTest, AThrowingDetectorEndsInTheEmptyNoticeWithBothWarnings) {
  struct Throwing : EnvironmentConflictDetector {
    records::List<NetworkConflictSignal> detect(const ConflictDetectionInput&,
                                                const NetworkEnvironmentSnapshot&) const override {
      throw std::runtime_error("detector broke");
    }
  };
  // Assembled by hand, not through the provider, so that the detector list can be chosen. The
  // route detector runs on a machine whose default route is Tailscale's, with TUN on, before the
  // second one throws; the notice must be empty all the same.
  SnapshotConflictDetector detector({
      .collector = std::make_shared<const EnvironmentSnapshotCollector>(
          EnvironmentSnapshotCollector::Dependencies{.runner = runner, .interfaces = interfaces, .timers = timers}),
      .readInput = [] { return ConflictDetectionInput{.tunEnabled = true, .systemProxyEnabled = true, .mixedPort = 7890}; },
      .timers = timers,
      .detectors = {std::make_shared<DefaultRouteConflictDetector>(), std::make_shared<Throwing>()},
  });
  const NetworkConflictNotice n = detect(detector);
  EXPECT_FALSE(n.hasSignals());
  EXPECT_EQ(n.fingerprint, "none:environmentSnapshot");
  EXPECT_TRUE(logged("[NET_CONFLICT] detection skipped: detector broke"));
  EXPECT_TRUE(logged("[NET_CONFLICT] detection stack"));
  // A failed detection must not also report a conflict.
  EXPECT_FALSE(logged("detected trigger="));
}

}  // namespace
}  // namespace qirvo::network
