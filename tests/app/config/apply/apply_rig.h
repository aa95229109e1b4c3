/*
 * Wires a complete apply run for tests and reads back what reached the core. A run goes from the
 * service through the builder and generator to the applier, then through the controller and the
 * process core to the child, which writes each message to a journal file in the temporary home.
 * The constructor only connects the parts; startCore() has to launch and initialise the child
 * before a run can push to it. Tests steer a run by changing the public members beforehand and
 * wait with await(), which keeps the event loop turning.
 */
#pragma once
// The apply run and the configuration applier over the stand-in core as a
// child process, in a temporary home, with the persisted stores on a scripted
// secure store, a signed-in auth state, fake subscriptions and plugins, a
// recording presenter and crash-event reporter.
//
//   ApplyRig rig;                 // core started and initialised
//   rig.subscriptions->stored = FakeSubscriptionService::withContent(profile);
//   EXPECT_TRUE(rig.await(rig.service->applyConfig({})));
//   rig.journalMethods()          // what the core read, in order
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/apply/controller_config_applier.h"
#include "app/config/apply/core_config_builder.h"
#include "app/config/apply/subscription_config_apply_service.h"
#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/process/stdio_process_core.h"
#include "app/core/providers/core_params_providers.h"
#include "app/network/geo_init.h"
#include "app/plugins/plugin_service.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_plugin_service.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"

namespace qirvo::config::test {

using namespace std::chrono_literals;

// Writes the two geo databases the stand-in's reloadGeoDatabases looks for.
class FileGeo final : public network::GeoDataPreparer {
 public:
  explicit FileGeo(std::filesystem::path home) : home_(std::move(home)) {}
  // Both entry points ignore their arguments and write the same two small files, so preparing the
  // databases needs no network.
  QCoro::Task<network::GeoInitResult> initGeoData() override { co_return write(); }
  QCoro::Task<network::GeoInitResult> initialize(QString, bool) override { co_return write(); }

 private:
  network::GeoInitResult write() {
    qirvo::test::writeFile(home_ / "GEOIP.metadb", "geoip");
    qirvo::test::writeFile(home_ / "ASN.mmdb", "asn");
    return network::GeoInitResult{true, {}, {}};
  }
  std::filesystem::path home_;
};

// A port that this test holds on every address, so that probes find it taken.
class HeldPort {
 public:
  // Port 0 lets the system choose a free port; port() then tells which one.
  HeldPort() { server_.listen(QHostAddress::AnyIPv4, 0); }
  // Listening fails if someone else has the port, so a test that depends on it checks held(). The
  // port is released when the object is destroyed.
  explicit HeldPort(int port) { server_.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)); }
  int port() const { return server_.serverPort(); }
  bool held() const { return server_.isListening(); }

 private:
  QTcpServer server_;
};

// A run of `count` ports that were free a moment ago.
inline int freePortRun(int count) {
  // A random base may have a taken port close above it, so up to 50 bases are tried.
  for (int attempt = 0; attempt < 50; ++attempt) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0)) continue;
    const int base = probe.serverPort();
    // Closed before the check below, which would otherwise find the base port taken by this very
    // probe.
    probe.close();
    // Keeps the run below the top of the port range: with a count of 40 a base of 65500 would
    // reach 65540 and is skipped.
    if (base + count > 65535) continue;
    bool free = true;
    // Stops at the first taken port, since `free` is part of the loop condition.
    for (int p = base; p < base + count && free; ++p) free = probePortFree(p, std::nullopt, PortProbeProtocol::tcp);
    if (free) return base;
  }
  // 0 means that no run was found in 50 tries.
  return 0;
}

// Many parts hold lambdas that capture `this` or references to other members, so the object has to
// stay at one address. The declared destructor and the unique_ptr members leave it neither
// copyable nor movable.
class ApplyRig {
 public:
  // `requestTimeout`: how long a core request may take (large profiles need more).
  explicit ApplyRig(std::vector<state::Override> extra = {}, std::chrono::milliseconds requestTimeout = 2s) {
    // The buffer is shared by the whole process; without this a test would count log lines of an
    // earlier rig.
    shell::viewerLogBuffer().clear();
    // The 40 ports are split so that the parts cannot hand out the same one. With a base of 50000
    // the mixed port is 50000, the applier falls back to 50020 to 50029 and the generator to 50030
    // to 50039, which also shows who moved a port.
    const int base = freePortRun(40);
    mixedPort = base;
    applierPorts = PortRegistrySettings{.fallbackFirst = base + 20, .fallbackLast = base + 29};
    generatorPorts = PortRegistrySettings{.fallbackFirst = base + 30, .fallbackLast = base + 39};

    std::vector<state::Override> overrides{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::initialAppState(false, 14)); }),
        qirvo::test::authStateOverride(qirvo::test::signedInState()),
        plugins::pluginServiceProvider.overrideWith([this](state::Ref&) -> std::shared_ptr<plugins::PluginService> {
          // Reads the member when the provider is built, not here, so a test can still put another
          // plugin service in place after constructing the rig.
          return pluginService;
        }),
        ui::dialogPresenterProvider.overrideWithValue(std::static_pointer_cast<ui::DialogPresenter>(presenter))};
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    container->readNotifier(ui::navigatorAttachedProvider)->markAttached();
    // Lets the store reads issued so far finish before the patch is edited on top of them.
    settle();
    editPatch([&](ClashConfig& c) { c.mixedPort = mixedPort; });

    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((home / "logs").string());
    o.installHooks = false;
    o.reporter = crashEvents;
    crash = std::make_unique<shell::CrashManager>(o);
    dispatcher = std::make_unique<core::CoreEventDispatcher>(*crash, debouncer, timers.clock());
    // The directory of the binaries comes from the environment, so whoever runs the tests has to
    // set QIRVO_BIN_DIR. Data goes to the temporary home.
    appPath = std::make_unique<shell::AppPath>(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                                              QString::fromStdString(home.str()));
    // A child process takes over the environment at its launch, so the journal path has to be set,
    // and leftovers of other tests removed, before startCore().
    qputenv("QIRVO_STANDIN_JOURNAL", QByteArray::fromStdString((home / "journal.jsonl").string()));
    qunsetenv("QIRVO_STANDIN_SCENARIO");
    qunsetenv("QIRVO_STANDIN_CONTROL");
    core::StdioCoreDeps deps;
    deps.crashManager = crash.get();
    deps.dispatcher = dispatcher.get();
    deps.appPath = appPath.get();
    deps.readAppState = [this] { return container->read(state::runtimeAppStateProvider); };
    deps.timers = &timers;
    deps.crashReporter = crashEvents;
    deps.limits.requestTimeout = requestTimeout;
    deps.limits.startupProbeTimeouts = {1s, 1s, 1s};
    process = std::make_unique<core::StdioProcessCore>(std::move(deps));
    controller = std::make_unique<core::CoreController>(
        *process, geo,
        core::CoreController::Sources{
            .homeDir = [this] { return QString::fromStdString(home.str()); },
            .setupParams = [this] { return container->read(core::setupParamsProvider); },
            .cpuProfileEnabled = [] { return false; },
            .logImportant = [](const QString&, const core::Json&) {},
            .recordError = [](std::exception_ptr, const QString&) {},
            .addRuntimeLog = [](const QString&) {}});

    proxyMode = std::make_unique<core::ProxyModeNotifier>(core::ProxyModeNotifier::Sources{
        .tunWanted = [this] { return container->read(state::clashConfigPatchProvider).tun.enable; },
        .systemProxy = [this] { return container->read(state::networkSettingProvider).systemProxy; },
        .bannerShown = [this] { return container->read(state::runtimeAppStateProvider).showTunPermissionBanner; },
        .setBanner = [this](bool v) { runtime()->setShowTunPermissionBanner(v); },
        .hasAdminOwnership = [this]() -> QCoro::Task<bool> { co_return adminOwned; },
        .publish = [](const core::ProxyModeState&) {}});

    applier = std::make_shared<CoreControllerConfigApplier>(
        *container, *controller, container->read(ui::asyncGuardProvider),
        CoreControllerConfigApplier::Actions{
            .refreshGroups = [this]() -> QCoro::Task<void> {
              // Counted before the possible throw, so failed refreshes are included in the count.
              ++groupRefreshes;
              if (failGroupRefresh) throw std::runtime_error("核心服务没有返回服务器列表");
              co_return;
            },
            .refreshProviders = [this]() -> QCoro::Task<void> {
              ++providerRefreshes;
              co_return;
            },
            .refreshProxyMode = [this](std::optional<bool> tun, std::optional<bool> systemProxy)
                -> QCoro::Task<core::ProxyModeState> { co_return co_await proxyMode->refresh(tun, systemProxy); }},
        applierPorts);
    auto generator = std::make_shared<CoreConfigGenerator>(
        shell::AppPath(QString(), QString::fromStdString(home.str())),
        [this] { return container->read(state::configStoreProvider); }, CoreConfigTextHelper{}, nullptr,
        generatorPorts);
    builder = std::make_shared<CoreConfigBuilder>(presenter, generator);
    // The epoch question goes to the controller, so restarting the core is enough to make an
    // applied configuration no longer reusable.
    service = std::make_shared<SubscriptionConfigApplyService>(
        applier, builder, subscriptions, account::AuthService(*container), *container,
        SubscriptionConfigApplyService::Sources{.isSetUpInCurrentEpoch = [this] { return controller->isSetUpInCurrentEpoch(); },
                                                .crashEvents = crashEvents});
  }

  // Ends the child while the controller, process core and dispatcher still exist. The shutdown is
  // a coroutine that needs the event loop, hence the spinning instead of a plain call.
  ~ApplyRig() {
    if (controller) {
      auto p = qirvo::test::startProbe(controller->shutdown());
      qirvo::test::spinUntil([&] { return p.done(); });
    }
    qunsetenv("QIRVO_STANDIN_JOURNAL");
  }

  // Starts the stand-in and initialises it (initClash with the home).
  void startCore() {
    // An empty string from preload() means success; a text would be the failure and shows up in
    // the test output.
    EXPECT_EQ(await(controller->preload()), QString());
    const core::CoreInitResult init = await(controller->init(14));
    EXPECT_FALSE(init.failure.has_value());
    // Set by hand because a run reads the runtime state: the core status, for example, has a part
    // in whether a taken DNS port is kept.
    runtime()->setIsInit(true);
    runtime()->setCoreStatus(state::CoreStatus::connected);
  }
  // Starts a new epoch with the same home and the same journal file, so sent() goes on counting
  // across the restart.
  void restartCore() {
    await(controller->shutdown());
    startCore();
  }

  // Starts the task and turns the event loop until it is done or the guard runs out. A blocking
  // wait would not do, since the child's answers arrive through that loop. An exception of the
  // task is thrown again by value().
  template <typename T>
  T await(QCoro::Task<T> task, std::chrono::milliseconds guard = 10s) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, guard)) << "task did not finish";
    return p.value();
  }
  void await(QCoro::Task<> task, std::chrono::milliseconds guard = 10s) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, guard)) << "task did not finish";
    // Called for its effect: it rethrows what the task threw, which would otherwise be lost.
    p.value();
  }
  // Every secure-store call issued so far has been answered.
  void settle() { QCoro::waitFor(container->read(state::secureStorageProvider)->read("settle")); }

  std::shared_ptr<state::RuntimeAppState> runtime() { return container->readNotifier(state::runtimeAppStateProvider); }
  ClashConfig patch() { return container->read(state::clashConfigPatchProvider); }
  // The edit works on a copy of the current patch, which then replaces the whole patch in the
  // store.
  void editPatch(const std::function<void(ClashConfig&)>& edit) {
    container->readNotifier(state::configStoreProvider)->setClashConfigPatch(patch().copyWith(edit));
  }
  int listenerPort() { return container->read(services::vuvaDarListenerPortProvider); }
  void logOut() {
    // The cast holds because the constructor overrides the auth provider with the fake notifier;
    // nothing checks it at run time.
    std::static_pointer_cast<qirvo::test::FakeAuthStateNotifier>(container->readNotifier(account::authStateProvider))
        ->set(account::AuthState{});
  }

  // The journal's lines of one direction ("in" or "out"), as JSON.
  std::vector<core::Json> journal(const std::string& dir = "in") const {
    std::vector<core::Json> out;
    // The file is read afresh on each call, so the answer includes what the core has received up
    // to now.
    std::istringstream in(qirvo::test::readFile(home / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions turns a broken line, such as one the child is still writing,
      // into a value that is no object, and the next line skips it.
      const core::Json e = core::Json::parse(line, nullptr, false);
      if (e.is_object() && e.value("dir", "") == dir) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> journalMethods() const {
    std::vector<std::string> methods;
    for (const auto& e : journal()) methods.push_back(e.value("method", ""));
    return methods;
  }
  int sent(const std::string& method) const {
    int n = 0;
    // The comparison is evaluated first and adds 1 for a match, 0 otherwise.
    for (const auto& m : journalMethods()) n += m == method;
    return n;
  }
  // The data of the last request of that method, decoded from its line.
  core::Json lastData(const std::string& method) const {
    core::Json last;
    for (const auto& e : journal()) {
      if (e.value("method", "") != method) continue;
      const core::Json line = core::Json::parse(e.value("line", ""), nullptr, false);
      // Later requests overwrite earlier ones, so the last match in the journal remains.
      if (line.is_object()) last = line["data"];
    }
    // The data may itself be a string holding JSON; it is then parsed once more, so callers get
    // the object in both cases. Without a matching request the result is null.
    return last.is_string() ? core::Json::parse(last.get<std::string>(), nullptr, false) : last;
  }
  std::vector<QString> writesTo(const std::string& key) const {
    std::vector<QString> out;
    // Looks at the calls the fake host received, so it also shows repeated writes of one key, in
    // order.
    for (const auto& c : host.calls)
      if (c.method == "write" && c.arguments.value("key").toString().toStdString() == key)
        out.push_back(c.arguments.value("value").toString());
    return out;
  }

  // The first member, hence the last one destroyed: the parts below that use files in this
  // directory are gone before it is.
  qirvo::test::TempDir home{"apply"};
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter =
      std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::shared_ptr<shell::RecordingCrashEventReporter> crashEvents =
      std::make_shared<shell::RecordingCrashEventReporter>();
  std::shared_ptr<qirvo::test::FakeSubscriptionService> subscriptions =
      std::make_shared<qirvo::test::FakeSubscriptionService>();
  std::shared_ptr<plugins::PluginService> pluginService = qirvo::test::FakePluginService::identity();
  int mixedPort = 0;
  // Filled in by the constructor from the free port run; tests compare against fallbackFirst to
  // see where a port went.
  PortRegistrySettings applierPorts;
  PortRegistrySettings generatorPorts;
  std::unique_ptr<state::ProviderContainer> container;

  // Real timers, so the time limits in this rig are wall-clock time, and a slow machine can run
  // into them.
  async::SystemTimerFactory timers;
  shell::Debouncer debouncer{timers};
  std::unique_ptr<shell::CrashManager> crash;
  std::unique_ptr<core::CoreEventDispatcher> dispatcher;
  std::unique_ptr<shell::AppPath> appPath;
  // Takes its path from `home`, which therefore has to be declared above it.
  FileGeo geo{home.path()};
  std::unique_ptr<core::StdioProcessCore> process;
  std::unique_ptr<core::CoreController> controller;
  bool adminOwned = false;
  std::unique_ptr<core::ProxyModeNotifier> proxyMode;
  int groupRefreshes = 0;
  int providerRefreshes = 0;
  bool failGroupRefresh = false;

  // Declared after the controller and the container they work on, so they are destroyed before
  // those.
  std::shared_ptr<CoreControllerConfigApplier> applier;
  std::shared_ptr<CoreConfigBuilder> builder;
  std::shared_ptr<SubscriptionConfigApplyService> service;
};

}  // namespace qirvo::config::test
