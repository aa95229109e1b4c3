// The DNS manager against the macOS tools emulator, with a core that carries out
// the DNS changes through the emulator's networksetup as the real one does.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

#include "app/network/dns/macos_dns_manager.h"
#include "app/platform/command_runner.h"
#include "app/platform/faulting_file_operations.h"
#include "app/platform/macos_tool_paths.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/timer_factory.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network {
namespace {

using macos_tools::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fixture joining a real manager, probe and command runner to emulated tools and a temporary home
// folder. Tests change the emulator's state as a user would, queue work on the manager, wait for
// it, then compare the service's DNS, the leases file and the recorded core calls.
class MacosDnsManagerTest : public ::testing::Test {
 protected:
  // The tool root is an environment variable of the process, so it is set before a test makes its
  // manager and removed again in TearDown, or later tests would inherit this sandbox.
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    sandbox.setState(macos_tools::defaultState());
    fs::create_directories(home);
  }
  // The manager is disposed while the tool root and the fixture's members still exist, because its
  // callbacks use them. The check covers a test that fails before making one.
  void TearDown() override {
    if (manager) manager->dispose();
    qunsetenv("QIRVO_TOOL_ROOT");
  }

  // The callbacks hold a pointer to the fixture and the manager borrows `files`, so a manager must
  // not be used after the fixture is gone. A second manager made here shares the same disk,
  // emulator and recorded calls, which is what lets restart imitate a new launch.
  std::unique_ptr<MacosDnsManager> makeManager() {
    MacosDnsManager::Dependencies deps;
    deps.homeDir = [this]() -> QCoro::Task<QString> { co_return QString::fromStdString(home.string()); };
    deps.probe = probe;
    deps.files = &files;
    deps.core.updateDns = [this](QStringList list) -> QCoro::Task<bool> {
      upstream << list.join(',');
      co_return true;
    };
    deps.core.setServiceDns = [this](QString service, QStringList list) -> QCoro::Task<ServiceDnsResult> {
      // The lease must be on disk before any change reaches the system.
      leaseOnDiskAtEveryChange = leaseOnDiskAtEveryChange && fs::exists(leasesFile());
      // The change is recorded before its outcome is known, so `changes` lists failed attempts
      // too. An empty list leaves nothing after the equals sign: "Wi-Fi=" means a return to
      // automatic DNS.
      changes << service + "=" + list.join(',');
      // The flag clears itself, so one change is refused without reaching the emulator and the
      // next goes through.
      if (failNextChange) {
        failNextChange = false;
        co_return ServiceDnsResult{false, QStringLiteral("denied"), 1, QStringLiteral("** Error")};
      }
      // networksetup clears a service's servers when given the word Empty in place of addresses.
      // Leaving the argument out would not ask for automatic DNS.
      QStringList args{QStringLiteral("-setdnsservers"), service};
      args << (list.isEmpty() ? QStringList{QStringLiteral("Empty")} : list);
      const auto r = co_await runner->run(QString::fromLatin1(platform::kNetworksetupPath), args, 5s);
      co_return ServiceDnsResult{r.started && r.exitCode == 0, {}, r.exitCode, r.stderrText};
    };
    // The callbacks are kept so that a test can raise network events and errors itself. The
    // counter shows whether the manager subscribes more than once.
    deps.listenNetwork = [this](std::function<void()> changed, std::function<void(QString)> failed) {
      ++subscriptions;
      fireChange = std::move(changed);
      fireError = std::move(failed);
      return platform::EventSubscription();
    };
    return std::make_unique<MacosDnsManager>(std::move(deps));
  }

  // The future is passed to the coroutine as a parameter, which its frame keeps. A captured one
  // would dangle, as the lambda is gone after this statement while the coroutine may still be
  // suspended. A timeout ends only this helper, not the test calling it.
  void wait(async::Future<void> f) {
    auto p = qirvo::test::startProbe([](async::Future<void> f) -> QCoro::Task<> { co_await f; }(std::move(f)));
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 20s));
  }
  // Asking is more than reading a flag: it works on a manager that has not been reconciled, and
  // afterwards lastRestoreFailure describes what is waiting.
  bool pending() {
    auto p = qirvo::test::startProbe(manager->hasPendingRestore());
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 20s));
    return p.value();
  }
  // Starts, as after a launch: the manager is made, marked core-ready and reconciled.
  void start(bool coreReady = true) {
    // With coreReady false nothing is queued here, so a test can look at the manager before the
    // core may change any DNS.
    manager = makeManager();
    if (coreReady) wait(manager->reconcileQueued());
  }
  // Disposing restores nothing, so leases and applied DNS stay as a crash would leave them. The
  // new manager knows only what is on disk and in the emulator.
  void restart(bool coreReady = true) {
    manager->dispose();
    start(coreReady);
  }

  // An unknown name gives a null value, so dnsOf must be called with a service that exists in the
  // current state.
  json service(const std::string& name) {
    const json state = sandbox.state();
    for (const json& s : state["services"])
      if (s["name"] == name) return s;
    return {};
  }
  QStringList dnsOf(const std::string& name) {
    QStringList out;
    const json svc = service(name);
    for (const auto& d : svc["dns"]) out << QString::fromStdString(d.get<std::string>());
    return out;
  }
  // Writes straight to the emulator's state, bypassing the core callback. The edit therefore
  // stands for a user's change and does not show up in `changes`.
  void setDns(const std::string& name, json dns) {
    sandbox.updateState([&](json& s) {
      for (json& svc : s["services"])
        if (svc["name"] == name) svc["dns"] = dns;
    });
  }
  fs::path leasesFile() const { return home / "macos_dns_leases.json"; }
  static bool logged(const QString& text) { return shell::viewerLogBuffer().lines().join('\n').contains(text); }

  // Members are initialised in the order declared: the folder comes first because home and sandbox
  // are built from its path, and the timers, runner and probe below each need the one before. The
  // blank in "app support" makes the file handling cope with such paths.
  qirvo::test::TempDir dir{"dnsmgr"};
  fs::path home = dir.path() / "home" / "app support";
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  // Each tool run of the probe is limited to 1.5 seconds. HungProbeEndsAtItsLimit relies on this
  // being far below its 10 second sleep.
  std::shared_ptr<MacNetworkProbe> probe = std::make_shared<MacNetworkProbe>(runner, NetworkToolLimits{1500ms});
  platform::FaultingFileOperations files;
  std::unique_ptr<MacosDnsManager> manager;
  QStringList upstream, changes;
  bool failNextChange = false;
  bool leaseOnDiskAtEveryChange = true;
  int subscriptions = 0;
  std::function<void()> fireChange;
  std::function<void(QString)> fireError;
};

TEST_F(MacosDnsManagerTest, NothingLeasedOnlyGivesTheCoreTheSystemResolvers) {
  setDns("Wi-Fi", json::array({"1.1.1.1"}));
  manager = makeManager();
  wait(manager->restoreAll());
  EXPECT_TRUE(upstream.isEmpty());  // not core-ready yet
  wait(manager->reconcileQueued());
  wait(manager->restoreAll());
  EXPECT_TRUE(changes.isEmpty());
  EXPECT_EQ(upstream, (QStringList{"1.1.1.1", "1.1.1.1"}));
  EXPECT_FALSE(fs::exists(leasesFile()));
}

TEST_F(MacosDnsManagerTest, AutomaticDnsIsCapturedWithDhcpResolversAndRestoredAsEmpty) {
  start();
  wait(manager->enableCapture());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
  ASSERT_EQ(manager->leases().size(), 1);
  // The two lists differ on purpose: restoreDns is what the service was set to, here nothing,
  // while nativeResolverDns is what DHCP supplied. The core is given the native one, since the
  // service itself now points at the applied address.
  const MacDnsLease lease = manager->leases().front();
  EXPECT_EQ(lease.restoreDns, QStringList());
  EXPECT_EQ(lease.nativeResolverDns, QStringList{"192.168.1.1"});
  EXPECT_FALSE(lease.pendingRestore);
  EXPECT_EQ(upstream.last(), QStringLiteral("192.168.1.1"));
  EXPECT_TRUE(fs::exists(leasesFile()));

  wait(manager->restoreAll());
  EXPECT_EQ(changes, (QStringList{"Wi-Fi=223.5.5.5", "Wi-Fi="}));
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList());
  EXPECT_TRUE(manager->leases().isEmpty());
  EXPECT_FALSE(fs::exists(leasesFile()));
  EXPECT_FALSE(fs::exists(leasesFile().string() + ".tmp"));
  EXPECT_TRUE(leaseOnDiskAtEveryChange);
}

// Without a lease nothing tells whether the user or an earlier run set this address, so it is
// taken as the service's own setting and a restore would put it back.
TEST_F(MacosDnsManagerTest, AlreadyAppliedAddressWithoutLeaseIsKeptAndNotTakenAsNative) {
  setDns("Wi-Fi", json::array({kAppliedMacDns}));
  start();
  wait(manager->enableCapture());
  ASSERT_EQ(manager->leases().size(), 1);
  EXPECT_EQ(manager->leases().front().restoreDns, QStringList{kAppliedMacDns});
  EXPECT_EQ(manager->leases().front().nativeResolverDns, QStringList{kAppliedMacDns});  // the service's own list
}

TEST_F(MacosDnsManagerTest, CaptureBeforeTheCoreIsReadyIsAppliedByTheNextReconcile) {
  setDns("Wi-Fi", json::array({"1.1.1.1", "8.8.8.8"}));
  manager = makeManager();
  wait(manager->enableCapture());
  EXPECT_TRUE(changes.isEmpty());
  ASSERT_EQ(manager->leases().size(), 1);
  EXPECT_TRUE(manager->leases().front().pendingRestore);
  EXPECT_EQ(dnsOf("Wi-Fi"), (QStringList{"1.1.1.1", "8.8.8.8"}));
  wait(manager->reconcileQueued());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
  EXPECT_EQ(manager->leases().front().restoreDns, (QStringList{"1.1.1.1", "8.8.8.8"}));
  wait(manager->restoreAll());
  EXPECT_EQ(dnsOf("Wi-Fi"), (QStringList{"1.1.1.1", "8.8.8.8"}));
}

TEST_F(MacosDnsManagerTest, UserChangeDuringCaptureBecomesTheRestoreTarget) {
  setDns("Wi-Fi", json::array({"1.1.1.1"}));
  start();
  wait(manager->enableCapture());
  setDns("Wi-Fi", json::array({"9.9.9.9"}));
  wait(manager->onNetworkChangedQueued());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
  EXPECT_EQ(manager->leases().front().lastUserDns, QStringList{"9.9.9.9"});
  EXPECT_EQ(manager->leases().front().restoreDns, QStringList{"1.1.1.1"});
  wait(manager->restoreAll());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{"9.9.9.9"});
}

TEST_F(MacosDnsManagerTest, LeasesAreReplayedAfterACrashUnlessTheUserChangedTheDns) {
  setDns("Wi-Fi", json::array({"1.1.1.1"}));
  start();
  wait(manager->enableCapture());
  restart(false);  // as after a crash: the lease on disk, the applied DNS on the service
  EXPECT_TRUE(pending());
  // Nothing has been tried yet, so the failure carries the current and target servers but no error
  // details.
  EXPECT_EQ(manager->lastRestoreFailure(),
            (MacDnsRestoreFailure{"Wi-Fi", {kAppliedMacDns}, {"1.1.1.1"}, {}, {}, {}}));
  wait(manager->reconcileQueued());
  EXPECT_FALSE(pending());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{"1.1.1.1"});

  wait(manager->enableCapture());
  setDns("Wi-Fi", json::array({"8.8.4.4"}));  // while the app is not running
  restart();
  EXPECT_TRUE(manager->leases().isEmpty());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{"8.8.4.4"});
  EXPECT_FALSE(fs::exists(leasesFile()));
}

TEST_F(MacosDnsManagerTest, LeasesFollowRenamedServicesAndDropRemovedOnes) {
  sandbox.updateState([](json& s) { s["services"].push_back({{"name", "USB LAN"}, {"device", "en7"}}); });
  start();
  wait(manager->enableCapture());
  // A second lease, for a device that is not primary now.
  auto leases = manager->leases();
  MacDnsLease other = leases.front();
  other.serviceName = QStringLiteral("USB LAN");
  other.device = QStringLiteral("en7");
  leases << other;
  // The first manager must be finished before the file is written by hand, or it could still save
  // its own leases over it.
  manager->dispose();
  manager.reset();
  setDns("USB LAN", json::array({kAppliedMacDns}));
  {
    std::ofstream(leasesFile()) << macDnsLeasesToJsonText(leases);
  }
  sandbox.updateState([](json& s) {
    for (json& svc : s["services"])
      if (svc["name"] == "Wi-Fi") svc["name"] = "Wi-Fi 2";
  });
  // The list of all services cannot be read: the en7 lease stays even though its device went.
  sandbox.updateState([](json& s) {
    for (json& svc : s["services"])
      if (svc["device"] == "en7") svc["device"] = "en9";
  });
  // The fault is used up by one call, so the listing fails during the load and works in the later
  // reconcile. A failed listing does not prove that a service is gone, so no lease may be dropped
  // on it.
  sandbox.addFault({{"tool", "networksetup"}, {"args", json::array({"-listallnetworkservices"})}, {"exitCode", 1},
                    {"stderr", "broken"}, {"times", 1}});
  // Started without a reconcile, so that the load can be checked alone, before any restore removes
  // leases.
  start(false);
  wait(manager->ensureLoadedQueued());
  ASSERT_EQ(manager->leases().size(), 2);
  // The lease is matched by its device en0 and takes over the new name; a restore under the old
  // name would reach no service.
  EXPECT_EQ(manager->leases()[0].serviceName, QStringLiteral("Wi-Fi 2"));
  // Now the service is gone by name too.
  sandbox.updateState([](json& s) {
    for (json& svc : s["services"])
      if (svc["device"] == "en9") svc["name"] = "Other";
  });
  // The en7 lease now matches neither a device nor a name and is dropped without a change. The
  // renamed Wi-Fi is restored to automatic, which empties the list.
  wait(manager->reconcileQueued());
  EXPECT_TRUE(manager->leases().isEmpty());
  EXPECT_EQ(dnsOf("Wi-Fi 2"), QStringList());
  EXPECT_EQ(dnsOf("Other"), QStringList{kAppliedMacDns});  // its lease went with its name: left alone
}

TEST_F(MacosDnsManagerTest, FailedRestoreIsReportedSkippedAndSurvivesRestarts) {
  setDns("Wi-Fi", json::array({"1.1.1.1"}));
  start();
  wait(manager->enableCapture());
  failNextChange = true;
  wait(manager->restoreAll());
  ASSERT_TRUE(manager->lastRestoreFailure());
  EXPECT_EQ(formatDnsRecoveryFailure(manager->lastRestoreFailure()),
            QStringLiteral("macOS DNS 残留恢复失败，启动已暂停\n网络服务：Wi-Fi\n当前 DNS：223.5.5.5\n"
                           "恢复目标：1.1.1.1\n系统错误：denied（networksetup 退出码 1）\nnetworksetup 输出：** Error"));
  EXPECT_TRUE(manager->leases().front().pendingRestore);
  EXPECT_TRUE(pending());

  // Skipping ends the question but keeps the lease, marked in the file, so the reconcile after the
  // restart neither asks again nor touches the service.
  wait(manager->skipPendingRestores());
  EXPECT_FALSE(pending());
  EXPECT_FALSE(manager->lastRestoreFailure());
  restart();
  EXPECT_FALSE(pending());
  ASSERT_EQ(manager->leases().size(), 1);
  EXPECT_TRUE(manager->leases().front().skipped);
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});  // left as the user chose
  // A capture on that device takes the lease up again.
  wait(manager->enableCapture());
  EXPECT_FALSE(manager->leases().front().skipped);
  wait(manager->restoreAll());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{"1.1.1.1"});
}

TEST_F(MacosDnsManagerTest, PrimaryServiceFailureIsNamedWhicheverFailedFirst) {
  sandbox.updateState([](json& s) { s["services"].push_back({{"name", "USB LAN"}, {"device", "en7"}}); });
  setDns("USB LAN", json::array({kAppliedMacDns}));
  setDns("Wi-Fi", json::array({kAppliedMacDns}));
  MacDnsLease usb{"USB LAN", "en7", {"1.1.1.1"}, {}, {}, kAppliedMacDns, true, state::IsoDateTime::nowLocal(), false};
  MacDnsLease wifi{"Wi-Fi", "en0", {"8.8.8.8"}, {}, {}, kAppliedMacDns, true, state::IsoDateTime::nowLocal(), false};
  // USB LAN is written first so that its restore fails first. The report must still name Wi-Fi,
  // the service on the primary device, and both leases stay for another attempt.
  std::ofstream(leasesFile()) << macDnsLeasesToJsonText({usb, wifi});
  // Every change fails: the tool that would make it is unknown to the core.
  sandbox.addFault({{"tool", "networksetup"}, {"args", json::array({"-setdnsservers"})}, {"exitCode", 4},
                    {"stderr", "no"}});
  start();
  ASSERT_TRUE(manager->lastRestoreFailure());
  EXPECT_EQ(manager->lastRestoreFailure()->serviceName, QStringLiteral("Wi-Fi"));
  EXPECT_EQ(manager->lastRestoreFailure()->exitCode, 4);
  EXPECT_EQ(manager->leases().size(), 2);
}

TEST_F(MacosDnsManagerTest, DamagedFileIsMovedAsideAndKept) {
  std::ofstream(leasesFile()) << "[{\"serviceName\":";
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // A file already at the first aside name is never overwritten.
  for (auto s = before; s <= before + 2; ++s) std::ofstream(leasesFile().string() + ".corrupt." + std::to_string(s)) << "old";
  // The aside name ends in the current second, so names for three seconds are taken beforehand.
  // The load then meets an occupied name even if the clock moves on, and has to find another.
  start();
  EXPECT_TRUE(logged(QStringLiteral("Load macOS DNS leases failed: ")));
  EXPECT_FALSE(fs::exists(leasesFile()));
  int damaged = 0, old = 0;
  // Files are counted by content, not name: the three old ones must be intact, and the damaged
  // text must exist exactly once, under whatever name it was given.
  for (const auto& e : fs::directory_iterator(home)) {
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text == "old") ++old;
    if (text == "[{\"serviceName\":") ++damaged;
  }
  EXPECT_EQ(old, 3);
  EXPECT_EQ(damaged, 1);
  // A damaged file does not stop later work: the next capture writes a fresh leases file under the
  // usual name.
  wait(manager->enableCapture());
  EXPECT_TRUE(fs::exists(leasesFile()));
}

// An unreadable leases file no longer says what the service had: while the
// primary service still has the applied address, the start-up stops with the
// recovery message, and only the user's retry restores automatic DNS.
TEST_F(MacosDnsManagerTest, UnreadableLeasesWithTheAppliedDnsStillSetWaitForTheUsersChoice) {
  // The service still has the applied address but its original servers are lost with the file.
  // Restoring to automatic would be a guess, so it needs the user's consent.
  setDns("Wi-Fi", json::array({kAppliedMacDns}));
  std::ofstream(leasesFile()) << "[{\"serviceName\":";
  manager = makeManager();
  // The shell's start: load, then the capture state (off) is brought in line.
  wait(manager->ensureLoadedQueued());
  wait(manager->restoreAll());
  EXPECT_TRUE(logged(QStringLiteral("Load macOS DNS leases failed: ")));
  EXPECT_TRUE(changes.isEmpty());

  // The start-up recovery step: pending; the core is set up and reconciles; asked again.
  EXPECT_TRUE(pending());
  // The order of calls matters from here on, as no separate retry call is made. Reconciles after
  // the first question change nothing; the one that follows the question asked again with the
  // message already up does the restore.
  wait(manager->reconcileQueued());
  wait(manager->reconcileQueued());
  EXPECT_TRUE(changes.isEmpty()) << "nothing is restored before the user chose";
  EXPECT_TRUE(pending());
  const QString message = formatDnsRecoveryFailure(manager->lastRestoreFailure());
  EXPECT_TRUE(message.startsWith(QStringLiteral("macOS DNS 残留恢复失败，启动已暂停\n网络服务：Wi-Fi\n当前 DNS：223.5.5.5\n"
                                                "恢复目标：(自动)\n系统错误：")))
      << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("重试"))) << "the message names both choices";
  EXPECT_TRUE(message.contains(QStringLiteral("跳过")));

  // While the message is up, network events change nothing either.
  wait(manager->onNetworkChangedQueued());
  EXPECT_TRUE(changes.isEmpty());

  // The retry: the start-up runs again and the restore goes to automatic DNS.
  EXPECT_TRUE(pending());
  // With no stored servers the target is automatic DNS, so exactly one change with an empty list
  // is sent, and the file goes once the question is settled.
  wait(manager->reconcileQueued());
  EXPECT_EQ(changes, QStringList{"Wi-Fi="});
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList());
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(leasesFile()));
}

TEST_F(MacosDnsManagerTest, UnreadableLeasesAskAgainAfterAQuitAndASkipLeavesTheDns) {
  setDns("Wi-Fi", json::array({kAppliedMacDns}));
  std::ofstream(leasesFile()) << "\x01 not json";
  start();
  EXPECT_TRUE(pending());
  // Quit at the message: the exit's restore leaves the service alone, and the
  // next start asks again.
  wait(manager->restoreAll());
  EXPECT_TRUE(changes.isEmpty());
  // The open question has to outlive the manager that raised it, since quitting at the message is
  // not an answer. The empty target again means automatic DNS.
  restart();
  EXPECT_TRUE(pending());
  EXPECT_TRUE(changes.isEmpty());
  ASSERT_TRUE(manager->lastRestoreFailure());
  EXPECT_EQ(manager->lastRestoreFailure()->targetDns, QStringList());

  wait(manager->skipPendingRestores());
  EXPECT_FALSE(pending());
  // The skip is remembered across the restart, although the applied address is still set and would
  // otherwise raise the question again.
  restart();
  EXPECT_FALSE(pending());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns}) << "left as the user chose";
  EXPECT_TRUE(changes.isEmpty());

  // Unreadable leases while the service has other DNS: nothing to ask.
  manager->dispose();
  // Other servers than the applied one show that the service is no longer under capture, so the
  // lost lease has nothing left to undo.
  setDns("Wi-Fi", json::array({"1.1.1.1"}));
  std::ofstream(leasesFile()) << "{damaged";
  start();
  EXPECT_FALSE(pending());
  EXPECT_TRUE(changes.isEmpty());
}

// A failure at any step of the save must stop the capture before the core is called. Otherwise a
// crash could leave the applied address set with no record of the original servers.
TEST_F(MacosDnsManagerTest, NoChangeIsSentUntilItsLeaseIsDurable) {
  using platform::FileCall;
  struct Row {
    const char* what;
    FileCall call;
    int nth;
  } rows[] = {
      {"open of the .tmp file", FileCall::open, 1},
      {"write", FileCall::write, 1},
      {"flush of the file", FileCall::fsync, 1},
      {"rename", FileCall::rename, 1},
      {"flush of the directory", FileCall::fsync, 2},
  };
  start();
  for (const Row& r : rows) {
    changes.clear();
    // The second flush of a save is the directory's.
    if (r.nth == 2)
      files.failAt(r.call, EIO, r.nth);
    else
      files.failAt(r.call, EIO, r.nth, "macos_dns_leases");
    wait(manager->enableCapture());
    EXPECT_TRUE(changes.isEmpty()) << r.what;
    EXPECT_EQ(dnsOf("Wi-Fi"), QStringList()) << r.what;
    EXPECT_FALSE(fs::exists(leasesFile().string() + ".tmp")) << r.what;
  }
  EXPECT_TRUE(logged(QStringLiteral("macOS DNS manager action failed: ")));
  // Remembers how many file calls the failed rounds made, so the sequence below starts with the
  // save of this capture.
  const int before = static_cast<int>(files.records().size());
  wait(manager->enableCapture());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
  // The first save of this capture: the whole durable write came before the change.
  std::string sequence;
  const auto records = files.records();
  for (std::size_t i = static_cast<std::size_t>(before); i < records.size() && i < static_cast<std::size_t>(before) + 8; ++i)
    sequence += std::string(platform::fileCallName(records[i].call)) + " ";
  // Eight calls make up one save: open, write, fsync and close for the .tmp file, the rename, then
  // open, fsync and close for the directory. Flushing the file before the rename keeps a crash
  // from leaving an incomplete file under the final name.
  EXPECT_EQ(sequence, "open write fsync close rename open fsync close ");
}

TEST_F(MacosDnsManagerTest, FailingTaskIsLoggedAndTheNextOneRuns) {
  start();
  // The route tool cannot be started, so the capture fails. Its future still completes and the
  // error goes to the log; a failure that blocked the queue would hang the second capture.
  sandbox.setStartable("route", false);
  wait(manager->enableCapture());
  EXPECT_TRUE(logged(QStringLiteral("macOS DNS manager action failed: ")));
  sandbox.setStartable("route", true);
  wait(manager->enableCapture());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
}

TEST_F(MacosDnsManagerTest, HungProbeEndsAtItsLimit) {
  start();
  sandbox.addFault({{"tool", "route"}, {"sleepMs", 10000}, {"times", 1}});
  QElapsedTimer t;
  t.start();
  wait(manager->enableCapture());
  // The tool sleeps for 10 seconds, so finishing under 8 shows that the run was cut off. The gap
  // above the 1.5 second limit leaves room for slow machines and further tool runs.
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_TRUE(changes.isEmpty());
  wait(manager->enableCapture());
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
}

TEST_F(MacosDnsManagerTest, NetworkEventsQueueChangesInOrder) {
  start();
  wait(manager->enableCapture());
  setDns("Wi-Fi", json::array({"4.4.4.4"}));
  // The returned future is dropped but the work stays queued. Waiting for the restore is enough,
  // because it was queued later and tasks run one after another.
  manager->onNetworkChangedQueued();
  const auto last = manager->restoreAll();
  wait(last);
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{"4.4.4.4"});
  EXPECT_EQ(changes, (QStringList{"Wi-Fi=223.5.5.5", "Wi-Fi=223.5.5.5", "Wi-Fi=4.4.4.4"}));
}

TEST_F(MacosDnsManagerTest, MonitorQueuesNetworkChangesAndOutlivesItsErrors) {
  start();
  ASSERT_TRUE(fireChange);
  // The manager and the state are passed as parameters so that the coroutine's frame holds them
  // once the lambda is gone.
  const auto sync = [this](std::pair<bool, bool> state) {
    auto p = qirvo::test::startProbe([](MacosDnsManager* m, std::pair<bool, bool> s) -> QCoro::Task<bool> {
      co_await syncSystemDnsCapture(m, s);
      co_return true;
    }(manager.get(), state));
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 20s));
  };
  // Both flags must be true for a capture: {true, false} changes nothing, {true, true} applies the
  // address, and {false, true} at the end restores it.
  sync({true, false});
  EXPECT_TRUE(changes.isEmpty());
  sync({true, true});
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});

  fireError(QStringLiteral("ChannelError(gone)"));
  EXPECT_TRUE(logged(QStringLiteral("macOS network monitor error: ChannelError(gone)")));
  setDns("Wi-Fi", json::array({"5.5.5.5"}));
  fireChange();
  // fireChange returns nothing to wait on, so the end of the manager's queue is awaited instead.
  wait(manager->queueTail());
  EXPECT_EQ(manager->leases().front().lastUserDns, QStringList{"5.5.5.5"});
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});
  sync({false, true});
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{"5.5.5.5"});
  // The error and the repeated syncs caused no second subscription: the event fired after the
  // error still came through the first one.
  EXPECT_EQ(subscriptions, 1);
}

}  // namespace
}  // namespace qirvo::network
