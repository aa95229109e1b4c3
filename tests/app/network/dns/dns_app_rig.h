#pragma once
// The DNS manager, the system proxy and the stand-in core wired the way the
// application wires them, over the macOS tools emulator that QIRVO_TOOL_ROOT
// names: used by the exit-path driver (a process of its own, so that it can be
// killed) and by the tests' "next start" in the test process.
//
//   DnsAppRig app({.home = home});
//   app.startCore();                     // the stand-in, ready
//   app.wait(app.dns().reconcileQueued());
#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/controller/core_controller.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/network/geo_init.h"
#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/platform/command_runner.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"
#include "tests/support/async_probe.h"
#include "tests/support/standin_core_harness.h"
#include "tools/standins/macos/tool_state.h"

namespace qirvo::network::test {

using namespace std::chrono_literals;

// The exit paths' machine: Wi-Fi (en0) with automatic DNS and the DHCP resolver
// 192.168.1.1, primary; Ethernet (en5) with the manual DNS 1.1.1.1.
inline macos_tools::json exitPathsMachine() {
  macos_tools::json state = macos_tools::defaultState();
  state["services"].push_back({{"name", "Ethernet"}, {"device", "en5"}, {"dns", {"1.1.1.1"}}});
  state["dhcp"]["en5"] = {{"domainNameServers", {"10.0.0.1"}}, {"address", "10.0.0.7"}, {"router", "10.0.0.1"}};
  return state;
}

class NoGeoData final : public GeoDataPreparer {
 public:
  QCoro::Task<GeoInitResult> initGeoData() override { co_return GeoInitResult{true, {}, {}}; }
  QCoro::Task<GeoInitResult> initialize(QString, bool) override { co_return GeoInitResult{true, {}, {}}; }
};

class DnsAppRig {
 public:
  // Runs in place of one DNS change: `number` counts the changes from 1, and
  // `send` hands the change to the core.
  using ChangeHook = std::function<QCoro::Task<ServiceDnsResult>(
      int number, QString service, QStringList dns,
      std::function<QCoro::Task<ServiceDnsResult>(QString, QStringList)> send)>;

  struct Options {
    std::filesystem::path home;
    std::string scenario;  // the stand-in's; empty: normal service
    core::CoreControllerLimits limits;
    platform::FileOperations* files = nullptr;  // none: the machine's
    ChangeHook aroundChange;

    static Options at(std::filesystem::path home, std::string scenario = {}) {
      Options o;
      o.home = std::move(home);
      o.scenario = std::move(scenario);
      return o;
    }
  };

  explicit DnsAppRig(Options options) : options_(std::move(options)) {
    MacosDnsManager::Dependencies deps;
    deps.homeDir = [home = options_.home]() -> QCoro::Task<QString> { co_return QString::fromStdString(home.string()); };
    deps.probe = probe_;
    deps.files = options_.files;
    deps.core = MacDnsCoreActions::of([this] { return controller_.get(); });
    if (options_.aroundChange) {
      deps.core.setServiceDns = [this, send = deps.core.setServiceDns](QString service,
                                                                      QStringList dns) -> QCoro::Task<ServiceDnsResult> {
        const int number = ++changes_;
        auto hook = options_.aroundChange;
        auto forward = send;
        const ServiceDnsResult result = co_await hook(number, std::move(service), std::move(dns), std::move(forward));
        co_return result;
      };
    }
    deps_ = deps;
    manager_ = std::make_unique<MacosDnsManager>(std::move(deps));
  }
  ~DnsAppRig() { manager_->dispose(); }
  DnsAppRig(const DnsAppRig&) = delete;
  DnsAppRig& operator=(const DnsAppRig&) = delete;

  // Starts the stand-in core (environment inherited: QIRVO_TOOL_ROOT,
  // QIRVO_STANDIN_CONTROL) and gives the manager its controller.
  bool startCore() {
    core_ = std::make_unique<qirvo::test::StandinCoreHarness>(
        qirvo::test::StandinCoreHarness::Options{.scenario = options_.scenario, .listeners = false});
    if (!core_->start(container_)) return false;
    controller_ = std::make_unique<core::CoreController>(
        core_->client(), geo_,
        core::CoreController::Sources{.homeDir = [home = options_.home] { return QString::fromStdString(home.string()); },
                                      .setupParams = [] { return core::SetupParams{}; },
                                      .cpuProfileEnabled = [] { return false; },
                                      .logImportant = {},
                                      .recordError = {},
                                      .addRuntimeLog = {}});
    controller_->setLimits(options_.limits);
    return true;
  }

  MacosDnsManager& dns() { return *manager_; }
  // A new manager with the same dependencies, as at the next start of the app;
  // the core stays.
  MacosDnsManager& renewManager() {
    manager_->dispose();
    manager_ = std::make_unique<MacosDnsManager>(deps_);
    return *manager_;
  }
  MacosSystemProxy& proxy() { return *proxy_; }
  std::shared_ptr<MacosSystemProxy> sharedProxy() const { return proxy_; }
  qirvo::test::StandinCoreHarness& core() { return *core_; }
  bool hasCore() const { return core_ != nullptr; }

  template <typename T>
  static T await(QCoro::Task<T> task, std::chrono::milliseconds guard = 30s) {
    auto p = qirvo::test::startProbe(std::move(task));
    qirvo::test::spinUntil([&] { return p.done(); }, guard);
    return p.value();
  }
  static void wait(async::Future<void> done, std::chrono::milliseconds guard = 30s) {
    await([](async::Future<void> f) -> QCoro::Task<bool> {
      co_await f;
      co_return true;
    }(std::move(done)), guard);
  }

 private:
  Options options_;
  std::shared_ptr<async::SystemTimerFactory> timers_ = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner_ =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers_});
  std::shared_ptr<MacNetworkProbe> probe_ = std::make_shared<MacNetworkProbe>(runner_, NetworkToolLimits{1500ms});
  std::shared_ptr<MacosSystemProxy> proxy_ = std::make_shared<MacosSystemProxy>(runner_, NetworkToolLimits{1500ms});
  state::ProviderContainer container_{std::vector<state::Override>{state::runtimeAppStateProvider.overrideWith(
      [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })}};
  NoGeoData geo_;
  std::unique_ptr<qirvo::test::StandinCoreHarness> core_;
  std::unique_ptr<core::CoreController> controller_;
  MacosDnsManager::Dependencies deps_;
  std::unique_ptr<MacosDnsManager> manager_;
  int changes_ = 0;
};

}  // namespace qirvo::network::test
