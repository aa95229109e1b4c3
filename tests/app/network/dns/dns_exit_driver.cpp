// One run of the application's DNS and proxy work, as its own process, so that
// the exit-path tests can kill it, crash it or signal it at a chosen point:
//
//   dns_exit_driver STAGES EXIT [POINT]
//
// STAGES: how much of the session runs (1 to 4):
//   1  TUN with automatic system DNS: the core set up (reconcile), Wi-Fi captured
//   2  the default route moves to Ethernet, whose network event captures it too
//   3  the user sets Ethernet's DNS to 9.9.9.9 while captured (a network event)
//   4  system proxy: proxies set to 7890, then the DNS restored
// EXIT: "wait" stays until it is killed or signalled; "clean" runs the exit's
// proxy and DNS steps and the core's shutdown under the exit watchdog;
// "silent" does the same after muting the core.
// POINT, on the Nth DNS change the manager sends (counted from 1):
//   send:N   stop before it reaches the core      reply:N  stop after its reply
//   hold:N   the stand-in holds it (the run goes on waiting for the reply)
// A stop prints "at POINT" and waits; with ":abort" behind it the process aborts.
//
// Environment: QIRVO_TOOL_ROOT (the emulator), QIRVO_DNS_DRIVER_HOME (the app's
// home directory), QIRVO_STANDIN_CONTROL (the stand-in's control socket),
// QIRVO_DNS_CHANGE_TIMEOUT_MS (8000), QIRVO_EXIT_WATCHDOG_MS (3000).
// Standard output: "core PID", "holding N SERVICE", "at POINT", "ready", "exit
// done MS" or "exit watchdog", one line each.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "app/state/async/completer.h"
#include "host/lib/termination/macos_proxy_termination_cleanup.h"
#include "tests/app/network/dns/dns_app_rig.h"
#include "tests/tools/standins/core/stand_in_process.h"
#include "tools/standins/macos/tool_state.h"

namespace {

using namespace qirvo;
using network::ServiceDnsResult;
using network::test::DnsAppRig;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int envMs(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

struct Point {
  std::string kind;  // "", "send", "reply", "hold"
  int number = 0;
  bool abort = false;
  std::string text;

  static Point parse(const std::string& text) {
    Point p;
    p.text = text;
    const auto colon = text.find(':');
    if (colon == std::string::npos) return p;
    p.kind = text.substr(0, colon);
    p.number = std::atoi(text.c_str() + colon + 1);
    p.abort = text.size() > 6 && text.compare(text.size() - 6, 6, ":abort") == 0;
    return p;
  }
};

// Never completes: the process stays at its point until something ends it.
QCoro::Task<> stop(Point point) {
  say("at " + point.text.substr(0, point.text.find(":abort")));
  if (point.abort) {
    const rlimit noCoreFile{0, 0};
    setrlimit(RLIMIT_CORE, &noCoreFile);
    std::abort();
  }
  async::Completer<void> never;
  co_await never.future();
}

void updateMachine(const std::function<void(macos_tools::json&)>& change) {
  macos_tools::StateStore(std::getenv("QIRVO_TOOL_ROOT")).update(change);
}

QCoro::Task<> run(int stages, std::string exit, Point point) {
  const std::string control = std::getenv("QIRVO_STANDIN_CONTROL") ? std::getenv("QIRVO_STANDIN_CONTROL") : "";
  DnsAppRig::Options options;
  options.home = std::getenv("QIRVO_DNS_DRIVER_HOME");
  options.limits.serviceDnsTimeout = std::chrono::milliseconds(envMs("QIRVO_DNS_CHANGE_TIMEOUT_MS", 8000));
  options.aroundChange = [point, control](int number, QString service, QStringList dns,
                                          std::function<QCoro::Task<ServiceDnsResult>(QString, QStringList)> send)
      -> QCoro::Task<ServiceDnsResult> {
    const bool here = point.number == number;
    if (here && point.kind == "send") co_await stop(point);
    if (here && point.kind == "hold") {
      qirvo::test::controlCommand(control, {{"cmd", "hold-dns"}});
      say("holding " + std::to_string(number) + " " + service.toStdString());
    }
    const ServiceDnsResult result = co_await send(std::move(service), std::move(dns));
    if (here && point.kind == "reply") co_await stop(point);
    co_return result;
  };
  auto app = std::make_shared<DnsAppRig>(std::move(options));
  if (!app->startCore()) {
    say("core failed");
    std::_Exit(3);
  }
  say("core " + std::to_string(app->core().client().processId().value_or(-1)));
  auto& dns = app->dns();

  co_await dns.reconcileQueued();
  co_await dns.enableCapture();
  if (stages >= 2) {
    updateMachine([](macos_tools::json& s) { s["defaultRoute"]["device"] = "en5"; });
    co_await dns.onNetworkChangedQueued();
  }
  if (stages >= 3) {
    updateMachine([](macos_tools::json& s) {
      for (auto& svc : s["services"])
        if (svc["name"] == "Ethernet") svc["dns"] = {"9.9.9.9"};
    });
    co_await dns.onNetworkChangedQueued();
  }
  if (stages >= 4) {
    std::vector<std::string> bypass{"localhost"};
    co_await app->proxy().setAll(7890, std::move(bypass));
    const std::pair<bool, bool> systemProxyMode{false, true};
    co_await network::syncSystemDnsCapture(&dns, systemProxyMode);
  }
  say("ready");
  if (exit == "wait") {
    async::Completer<void> never;
    co_await never.future();
  }

  // The exit: a watchdog over the steps, as the application's exit runs them.
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer::singleShot(envMs("QIRVO_EXIT_WATCHDOG_MS", 3000), [app] {
    say("exit watchdog");
    app->core().client().forceKill();
    app->core().client().killTrackedProcesses();
    std::_Exit(0);
  });
  if (exit == "silent") qirvo::test::controlCommand(control, {{"cmd", "mute"}});
  co_await app->proxy().clearAll();
  co_await dns.restoreAll();
  co_await app->core().client().shutdownWithBudget();
  say("exit done " + std::to_string(elapsed.elapsed()));
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: dns_exit_driver STAGES EXIT [POINT]\n");
    return 2;
  }
  // A termination signal ends the process as it ends the host program.
  static host::MacOSProxyTerminationCleanup cleanup;
  cleanup.install();
  const int stages = std::atoi(argv[1]);
  const std::string exit = argv[2];
  const Point point = Point::parse(argc > 3 ? argv[3] : "");
  QTimer::singleShot(0, [=] { run(stages, exit, point); });
  return qapp.exec();
}
