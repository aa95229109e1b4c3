// The machine's DNS and proxies come back on every way out of the application:
// a clean exit, a termination signal, a kill or a crash at any point of a DNS
// change (the driver process, dns_exit_driver, is cut where the stand-in core
// holds or where the driver stops), a silent core, the exit watchdog, and a
// power loss after any file operation of the lease writer. The next start (the
// system proxy's first apply, then the start-up DNS recovery) restores the rest.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/platform/macos_tool_paths.h"
#include "app/platform/spawn.h"
#include "tests/app/network/dns/dns_app_rig.h"
#include "tests/app/network/system_proxy/sync_fixture.h"
#include "tests/support/power_loss_file_operations.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/standins/core/stand_in_process.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::network::test {
namespace {

namespace fs = std::filesystem;
using macos_tools::json;

std::string readAll(const fs::path& p) {
  if (!fs::exists(p)) return {};
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a process has ended (it may linger as a zombie of another parent).
bool ended(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return true;
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The driver process and the stand-in core it started.
class Driver {
 public:
  Driver(const fs::path& dir, std::vector<std::string> argv, std::vector<std::string> env)
      : out_(dir / ("driver" + std::to_string(++runs_) + ".out")), err_(dir / ("driver" + std::to_string(runs_) + ".err")) {
    argv.insert(argv.begin(), std::string(std::getenv("QIRVO_BIN_DIR")) + "/dns_exit_driver");
    platform::SpawnOptions options;
    options.environment = std::move(env);
    options.stdoutPath = out_.string();
    options.stderrPath = err_.string();
    pid_ = platform::spawnChild(argv, options);
    if (const auto line = waitLine("core ")) core_ = std::stoi(line->substr(5));
  }
  ~Driver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!ended(core_)) ::kill(core_, SIGKILL);
  }

  // The first line of the driver's output that starts with `prefix`.
  std::optional<std::string> waitLine(const std::string& prefix, std::chrono::milliseconds guard = 20s) {
    std::optional<std::string> found;
    waitFor(
        [&] {
          std::istringstream in(readAll(out_));
          for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) found = line;
          return found.has_value() || exited();
        },
        guard);
    if (!found) {
      std::istringstream in(readAll(out_));  // a line written just before the exit
      for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found = line;
    }
    return found;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The wait status once it has ended, or none after the guard.
  std::optional<int> waitExit(std::chrono::milliseconds guard = 20s) {
    waitFor([&] { return exited(); }, guard);
    return status_;
  }
  pid_t corePid() const { return core_; }
  // Its standard output and error, for failure messages.
  std::string output() const { return readAll(out_) + readAll(err_); }

 private:
  bool exited() {
    if (status_) return true;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      pid_ = -1;
    }
    return status_.has_value();
  }

  static inline int runs_ = 0;
  fs::path out_, err_;
  pid_t pid_ = -1;
  pid_t core_ = -1;
  std::optional<int> status_;
};

class DnsExitPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    sandbox.setState(exitPathsMachine());
    fs::create_directories(home);
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    qputenv("QIRVO_STANDIN_CONTROL", QByteArray::fromStdString(control));
  }
  void TearDown() override {
    qunsetenv("QIRVO_TOOL_ROOT");
    qunsetenv("QIRVO_STANDIN_CONTROL");
  }

  std::vector<std::string> driverEnvironment(int changeTimeoutMs, int watchdogMs) const {
    auto env = sandbox.environment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QIRVO_DNS_DRIVER_HOME=" + home.string());
    env.push_back("QIRVO_STANDIN_CONTROL=" + control);
    env.push_back("QIRVO_DNS_CHANGE_TIMEOUT_MS=" + std::to_string(changeTimeoutMs));
    env.push_back("QIRVO_EXIT_WATCHDOG_MS=" + std::to_string(watchdogMs));
    return env;
  }

  json services() const { return sandbox.state()["services"]; }
  QStringList dnsOf(const std::string& name) const {
    QStringList out;
    for (const json& s : services())
      if (s["name"] == name)
        for (const auto& d : s["dns"]) out << QString::fromStdString(d.get<std::string>());
    return out;
  }
  bool proxiesOff() const {
    for (const json& s : services())
      for (const char* kind : {"webProxy", "secureWebProxy", "socksProxy"})
        if (s[kind]["enabled"] == true) return false;
    return true;
  }
  fs::path leasesFile() const { return home / MacosDnsManager::kLeasesFileName; }
  QList<MacDnsLease> leasesOnDisk() const {
    return fs::exists(leasesFile()) ? macDnsLeasesFromJsonText(readAll(leasesFile())) : QList<MacDnsLease>();
  }
  // Every service that has the applied address is covered by a lease on disk.
  void expectEveryChangeLeased(const std::string& where) const {
    const QList<MacDnsLease> leases = leasesOnDisk();
    for (const json& s : services()) {
      if (s["dns"] != json::array({kAppliedMacDns})) continue;
      const QString name = QString::fromStdString(s["name"]);
      EXPECT_TRUE(std::any_of(leases.begin(), leases.end(), [&](const MacDnsLease& l) { return l.serviceName == name; }))
          << where << ": " << name.toStdString() << " changed without its lease";
    }
  }
  // The DNS the journal's last write gave each service.
  std::map<std::string, QStringList> lastDnsWrites() const {
    std::map<std::string, QStringList> last;
    for (const auto& args : sandbox.calls("networksetup")) {
      if (args.size() < 3 || args[0] != "-setdnsservers") continue;
      QStringList dns;
      for (std::size_t i = 2; i < args.size(); ++i)
        if (args[i] != "Empty") dns << QString::fromStdString(args[i]);
      last[args[1]] = dns;
    }
    return last;
  }
  std::size_t dnsWriteCount() const {
    std::size_t n = 0;
    for (const auto& args : sandbox.calls("networksetup")) n += !args.empty() && args[0] == "-setdnsservers";
    return n;
  }

  // The stand-in's "state" answer; empty once it is gone.
  std::string standinState() const {
    try {
      return qirvo::test::controlCommand(control, {{"cmd", "state"}});
    } catch (const std::exception&) {
      return {};
    }
  }

  // The start-up's DNS recovery: none when the start-up may go on, else its message.
  static std::optional<QString> startupDnsRecovery(DnsAppRig& app) {
    const bool pending = DnsAppRig::await(app.dns().hasPendingRestore());
    if (!app.hasCore() && !app.startCore()) return QStringLiteral("core failed");
    // The core's set-up reconciles whether or not something was pending.
    DnsAppRig::wait(app.dns().reconcileQueued());
    if (!pending) return std::nullopt;
    if (!DnsAppRig::await(app.dns().hasPendingRestore())) return std::nullopt;
    return formatDnsRecoveryFailure(app.dns().lastRestoreFailure());
  }

  // The next start: the system proxy's first apply with the VPN stopped, then the
  // DNS recovery; afterwards the machine is as the user left it.
  void nextStartRestores(const QStringList& ethernet, const std::string& row) {
    SCOPED_TRACE(row);
    {
      DnsAppRig app(DnsAppRig::Options::at(home));
      SyncFixture proxySync;
      proxySync.platform = app.sharedProxy();
      proxySync.make();
      EXPECT_TRUE(qirvo::test::spinUntil([&] { return proxiesOff(); }, 10s)) << "proxies on";
      EXPECT_EQ(startupDnsRecovery(app), std::nullopt);
      proxySync.sync->dispose();
    }
    EXPECT_EQ(dnsOf("Wi-Fi"), QStringList());
    EXPECT_EQ(dnsOf("Ethernet"), ethernet);
    EXPECT_FALSE(fs::exists(leasesFile()));
    EXPECT_FALSE(fs::exists(leasesFile().string() + ".tmp"));
    // Every service's last DNS write is what it has now.
    for (const auto& [service, dns] : lastDnsWrites()) EXPECT_EQ(dns, dnsOf(service)) << service;
    // And nothing writes DNS again: one more start finds nothing to do.
    const std::size_t writes = dnsWriteCount();
    {
      DnsAppRig app(DnsAppRig::Options::at(home));
      EXPECT_EQ(startupDnsRecovery(app), std::nullopt);
      DnsAppRig::wait(app.dns().restoreAll());
    }
    EXPECT_EQ(dnsWriteCount(), writes);
  }

  qirvo::test::TempDir dir{"dnsexit"};
  fs::path home = dir.path() / "home";
  std::string control = (dir.path() / "core.sock").string();
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
};

const QStringList kEthernetFirst{"1.1.1.1"};
const QStringList kEthernetUser{"9.9.9.9"};

// One way out: the driver runs `stages` of the session and is cut at `point`.
struct ExitRow {
  const char* name;
  int stages;
  const char* exit;   // the driver's EXIT
  const char* point;  // the driver's POINT
  enum End { sigkill, sigterm, aborts, exits } end;
  bool release;  // the held change is completed by the core after the app died
  QStringList ethernet;
  const char* exitLine = "exit done ";  // how the driver's own exit ended
  int changeTimeoutMs = 8000;
  int watchdogMs = 3000;
};

void PrintTo(const ExitRow& row, std::ostream* os) { *os << row.name; }

class DnsExitPathRows : public DnsExitPathsTest, public ::testing::WithParamInterface<ExitRow> {};

TEST_P(DnsExitPathRows, TheNextStartFindsTheMachineAsTheUserLeftIt) {
  const ExitRow& row = GetParam();
  std::vector<std::string> argv{std::to_string(row.stages), row.exit};
  if (*row.point) argv.push_back(row.point);
  std::optional<Driver> driver(std::in_place, dir.path(), argv, driverEnvironment(row.changeTimeoutMs, row.watchdogMs));
  ASSERT_GT(driver->corePid(), 0) << driver->output();
  const std::string point = row.point;

  if (point.rfind("hold:", 0) == 0) {
    const auto holding = driver->waitLine("holding ");
    ASSERT_TRUE(holding) << driver->output();
    // A driver that ends by itself (its watchdog) may take the core with it first.
    const bool held = waitFor([&] { return standinState().find("\"dnsHeld\":1") != std::string::npos; }, 10s);
    if (row.end != ExitRow::exits) {
      ASSERT_TRUE(held);
    }
    if (held) {
      expectEveryChangeLeased("at the hold");
      // The held change's service has its lease on disk before the change is made.
      const std::string service = holding->substr(std::string("holding N ").size());
      const auto leases = leasesOnDisk();
      EXPECT_TRUE(std::any_of(leases.begin(), leases.end(),
                              [&](const MacDnsLease& l) { return l.serviceName.toStdString() == service; }))
          << service;
    }
  } else if (!point.empty()) {
    ASSERT_TRUE(driver->waitLine("at " + point.substr(0, point.find(":abort")))) << driver->output();
    expectEveryChangeLeased("at the stop");
  } else if (row.end != ExitRow::exits) {
    ASSERT_TRUE(driver->waitLine("ready")) << driver->output();
    expectEveryChangeLeased("when ready");
  }

  switch (row.end) {
    case ExitRow::sigkill:
      driver->signal(SIGKILL);
      EXPECT_TRUE(WIFSIGNALED(driver->waitExit().value_or(0)));
      break;
    case ExitRow::aborts: {
      const int status = driver->waitExit().value_or(0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
      break;
    }
    case ExitRow::sigterm: {
      driver->signal(SIGTERM);
      const int status = driver->waitExit().value_or(0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
      // The host's clean-up has switched the proxies off; the DNS waits for the next start.
      EXPECT_TRUE(proxiesOff());
      break;
    }
    case ExitRow::exits: {
      const int status = driver->waitExit().value_or(-1);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << driver->output();
      break;
    }
  }
  if (row.release) {
    EXPECT_EQ(qirvo::test::controlCommand(control, {{"cmd", "release-dns"}}), "ok");
    // The core finishes the change, then ends by itself.
    EXPECT_TRUE(waitFor([&] { return ended(driver->corePid()); }, 10s));
  } else if (!waitFor([&] { return ended(driver->corePid()); }, 2s)) {
    ::kill(driver->corePid(), SIGKILL);  // it went down with the app
  }
  EXPECT_TRUE(waitFor([&] { return ended(driver->corePid()); }, 5s));
  expectEveryChangeLeased("after the exit");
  const std::string output = driver->output();
  driver.reset();

  if (std::string(row.exit) != "wait") {
    EXPECT_NE(output.find(row.exitLine), std::string::npos) << output;
  }

  nextStartRestores(row.ethernet, row.name);
  EXPECT_TRUE(proxiesOff());
}

// Send, then restore, numbering: 1 Wi-Fi captured, 2 Ethernet captured, 3 Ethernet
// re-applied after the user's change, 4 Wi-Fi restored, 5 Ethernet restored.
INSTANTIATE_TEST_SUITE_P(
    ExitPaths, DnsExitPathRows,
    ::testing::Values(
        ExitRow{"KilledBeforeTheChangeIsSent", 1, "wait", "send:1", ExitRow::sigkill, false, kEthernetFirst},
        ExitRow{"KilledMidChangeTheCoreCompletesIt", 1, "wait", "hold:1", ExitRow::sigkill, true, kEthernetFirst},
        ExitRow{"CrashBeforeTheChangeIsMarkedDone", 1, "wait", "reply:1:abort", ExitRow::aborts, false, kEthernetFirst},
        ExitRow{"KilledMidSecondCaptureTheCoreDiesToo", 2, "wait", "hold:2", ExitRow::sigkill, false, kEthernetFirst},
        ExitRow{"KilledDuringAUserChangeUnderCapture", 3, "wait", "hold:3", ExitRow::sigkill, true, kEthernetUser},
        ExitRow{"KilledMidRestore", 4, "wait", "hold:4", ExitRow::sigkill, true, kEthernetUser},
        ExitRow{"CrashMidRestoreOfTheSecondLease", 4, "wait", "reply:5:abort", ExitRow::aborts, false, kEthernetUser},
        ExitRow{"KilledWithTheSystemProxyOn", 4, "wait", "", ExitRow::sigkill, false, kEthernetUser},
        ExitRow{"SigtermMidRestoreWithTheProxyOn", 4, "wait", "hold:4", ExitRow::sigterm, true, kEthernetUser},
        ExitRow{"SigtermUnderCapture", 3, "wait", "", ExitRow::sigterm, false, kEthernetUser},
        ExitRow{"CleanExitUnderCapture", 3, "clean", "", ExitRow::exits, false, kEthernetUser},
        ExitRow{"CleanExitWithTheSystemProxyOn", 4, "clean", "", ExitRow::exits, false, kEthernetUser},
        ExitRow{"SilentCoreAtTheExit", 3, "silent", "", ExitRow::exits, false, kEthernetUser,
                // The muted core's own shutdown may run into the watchdog.
                "exit ", 300},
        ExitRow{"WatchdogInsideRestoreAll", 3, "clean", "hold:4", ExitRow::exits, false, kEthernetUser, "exit watchdog"}),
    [](const ::testing::TestParamInfo<ExitRow>& info) { return std::string(info.param.name); });

TEST_F(DnsExitPathsTest, CleanExitRunsTheProxyThenTheDnsStepsWithinTheWatchdog) {
  {
    Driver driver(dir.path(), {"4", "clean"}, driverEnvironment(8000, 3000));
    const auto done = driver.waitLine("exit done ");
    ASSERT_TRUE(done) << driver.output();
    EXPECT_LT(std::stoi(done->substr(10)), 3000);
    EXPECT_TRUE(proxiesOff());
    EXPECT_EQ(dnsOf("Wi-Fi"), QStringList());
    EXPECT_EQ(dnsOf("Ethernet"), kEthernetUser);
    EXPECT_FALSE(fs::exists(leasesFile()));
  }
  // Under capture: the proxy step's reads (this session set no proxy, so it
  // clears nothing), then the DNS step's two restores.
  sandbox.setState(exitPathsMachine());
  sandbox.clearJournal();
  Driver driver(dir.path(), {"3", "clean"}, driverEnvironment(8000, 3000));
  const auto done = driver.waitLine("exit done ");
  ASSERT_TRUE(done) << driver.output();
  EXPECT_LT(std::stoi(done->substr(10)), 3000);
  const auto calls = sandbox.calls("networksetup");
  std::size_t lastClear = 0;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (!calls[i].empty() && calls[i][0] == "-getautoproxyurl") lastClear = i;
  ASSERT_GT(lastClear, 0u);
  std::vector<std::vector<std::string>> after;
  for (std::size_t i = lastClear; i < calls.size(); ++i)
    if (calls[i][0] == "-setdnsservers") after.push_back(calls[i]);
  EXPECT_EQ(after, (std::vector<std::vector<std::string>>{{"-setdnsservers", "Wi-Fi", "Empty"},
                                                          {"-setdnsservers", "Ethernet", "9.9.9.9"}}));
  EXPECT_EQ(dnsOf("Wi-Fi"), QStringList());
  EXPECT_EQ(dnsOf("Ethernet"), kEthernetUser);
  EXPECT_FALSE(fs::exists(leasesFile()));
}

// A restore the core refuses stops the start-up with the recovery message: five
// lines when the core gives an error and an exit code (as text) without output,
// four when it gives nothing. Skipping lets the start-up go on, and the lease
// stays, unrestored, through restarts.
TEST_F(DnsExitPathsTest, FailedRecoveryStopsTheStartUpAndSkipLetsItGoOn) {
  {
    DnsAppRig app(DnsAppRig::Options::at(home));
    ASSERT_TRUE(app.startCore());
    DnsAppRig::wait(app.dns().reconcileQueued());
    DnsAppRig::wait(app.dns().enableCapture());
  }  // as after a crash: the core gone, the lease left
  ASSERT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});

  const auto refusing = [](const char* reply) {
    return json{{"methods", {{"setMacOsNetworkServiceDns", {{"data", json::parse(reply)}}}}}}.dump();
  };
  struct Row {
    const char* reply;
    const char* message;
  } rows[] = {
      {R"({"success":false,"error":"denied","exitCode":"4","stderr":"  "})",
       "macOS DNS 残留恢复失败，启动已暂停\n网络服务：Wi-Fi\n当前 DNS：223.5.5.5\n恢复目标：(自动)\n"
       "系统错误：denied（networksetup 退出码 4）"},
      {R"({"success":"yes"})",
       "macOS DNS 残留恢复失败，启动已暂停\n网络服务：Wi-Fi\n当前 DNS：223.5.5.5\n恢复目标：(自动)"},
  };
  for (const Row& r : rows) {
    DnsAppRig app(DnsAppRig::Options::at(home, refusing(r.reply)));
    EXPECT_EQ(startupDnsRecovery(app), QString::fromUtf8(r.message)) << r.reply;
  }
  {
    DnsAppRig app(DnsAppRig::Options::at(home, refusing(rows[0].reply)));
    ASSERT_TRUE(startupDnsRecovery(app));
    DnsAppRig::wait(app.dns().skipPendingRestores());
    EXPECT_EQ(startupDnsRecovery(app), std::nullopt);  // the start-up runs again
  }
  for (int restart = 0; restart < 2; ++restart) {
    DnsAppRig app(DnsAppRig::Options::at(home));  // a core that would restore
    EXPECT_EQ(startupDnsRecovery(app), std::nullopt);
    ASSERT_EQ(leasesOnDisk().size(), 1);
    EXPECT_TRUE(leasesOnDisk().front().skipped);
    EXPECT_EQ(dnsOf("Wi-Fi"), QStringList{kAppliedMacDns});  // left as the user chose
  }
}

// Power goes after any file operation of a capture, of a network change that
// takes up the user's DNS, and of the restore: the next start still finds the
// machine as the user left it, and no change ever reached the machine without
// its lease durably on disk.
TEST_F(DnsExitPathsTest, PowerLossAfterAnyFileOperationLeavesNothingBehind) {
  std::shared_ptr<platform::ProcessCommandRunner> runner = std::make_shared<platform::ProcessCommandRunner>();
  auto probe = std::make_shared<MacNetworkProbe>(runner, NetworkToolLimits{1500ms});
  int cuts = 0;
  for (int cut = 0;; ++cut) {
    SCOPED_TRACE("power lost after file operation " + std::to_string(cut));
    sandbox.setState(exitPathsMachine());
    fs::remove_all(home);
    fs::create_directories(home);
    qirvo::test::PowerLossFileOperations files(home);
    files.cutAfter(cut);
    bool userChanged = false;
    {
      MacosDnsManager::Dependencies deps;
      deps.homeDir = [this]() -> QCoro::Task<QString> { co_return QString::fromStdString(home.string()); };
      deps.probe = probe;
      deps.files = &files;
      deps.core.updateDns = [&files](QStringList) -> QCoro::Task<bool> { co_return !files.powerLost(); };
      deps.core.setServiceDns = [&, runner](QString service, QStringList list) -> QCoro::Task<ServiceDnsResult> {
        if (files.powerLost()) throw std::runtime_error("the machine is off");
        const auto durable = files.durableFiles();
        const auto text = durable.find(MacosDnsManager::kLeasesFileName);
        const QList<MacDnsLease> leases =
            text == durable.end() ? QList<MacDnsLease>() : macDnsLeasesFromJsonText(text->second);
        EXPECT_TRUE(std::any_of(leases.begin(), leases.end(), [&](const MacDnsLease& l) { return l.serviceName == service; }))
            << "a change of " << service.toStdString() << " without its lease durably on disk";
        QStringList args{QStringLiteral("-setdnsservers"), service};
        args << (list.isEmpty() ? QStringList{QStringLiteral("Empty")} : list);
        const auto r = co_await runner->run(QString::fromLatin1(platform::kNetworksetupPath), args, 5s);
        co_return ServiceDnsResult{r.started && r.exitCode == 0, {}, r.exitCode, r.stderrText};
      };
      MacosDnsManager manager(std::move(deps));
      DnsAppRig::wait(manager.reconcileQueued());
      DnsAppRig::wait(manager.enableCapture());
      if (!files.powerLost()) {
        sandbox.updateState([](json& s) {
          for (json& svc : s["services"])
            if (svc["name"] == "Wi-Fi") svc["dns"] = {"9.9.9.9"};
        });
        userChanged = true;
        DnsAppRig::wait(manager.onNetworkChangedQueued());
      }
      if (!files.powerLost()) DnsAppRig::wait(manager.restoreAll());
      manager.dispose();
    }
    const bool finished = !files.powerLost();
    files.applyPowerLoss();
    {
      DnsAppRig app(DnsAppRig::Options::at(home));
      EXPECT_EQ(startupDnsRecovery(app), std::nullopt);
    }
    EXPECT_EQ(dnsOf("Wi-Fi"), userChanged ? QStringList{"9.9.9.9"} : QStringList());
    EXPECT_FALSE(fs::exists(leasesFile()));
    EXPECT_FALSE(fs::exists(leasesFile().string() + ".tmp"));
    ++cuts;
    if (finished || HasFailure()) break;
  }
  // Two saves per capture and per change of the user's: each eight calls.
  EXPECT_GT(cuts, 30);
}

}  // namespace
}  // namespace qirvo::network::test
