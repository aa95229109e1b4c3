#include <gtest/gtest.h>

#include "app/account/auth_service.h"
#include "app/account/logout_use_case.h"
#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/config/apply/core_config_builder.h"
#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/executor/core_executor.h"
#include "app/core/install/admin_permission_service.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/process/stdio_process_core_base.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/vpn/task_scheduler.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/network/connectivity/local_address.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/platform/command_runner.h"
#include "app/proxies/service/proxies_service.h"
#include "app/services/deeplink/app_links_listener.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/init/app_initializer.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/unprovided.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/startup_health_check.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/shell/container/container_fixture.h"
#include "tests/support/async_probe.h"

namespace qirvo::shell {
namespace {

using state::Ref;

// Overrides of start-up values that note when the container first asks for them.
template <class T>
state::Override journaled(const state::Provider<std::shared_ptr<T>>& p, std::shared_ptr<T> value, std::string name,
                          std::vector<std::string>* journal) {
  return p.overrideWith([value, name, journal](Ref&) {
    journal->push_back(name);
    return value;
  });
}

TEST(RegistryTest, TheVpnControllerCreatesItsPartsInTableOrderOncePerRow) {
  test::ContainerFixture f;
  std::vector<std::string> journal;
  auto runner = std::make_shared<platform::ProcessCommandRunner>();
  auto c = f.make(false, {journaled(systemProvider, f.context.system, "System", &journal),
                          journaled(appPathProvider, f.context.appPath, "AppPath", &journal),
                          journaled(crashManagerProvider, f.crash, "CrashManager", &journal),
                          journaled<platform::CommandRunner>(core::commandRunnerProvider, runner, "CommandRunner", &journal),
                          journaled<proxies::SubscriptionService>(proxies::subscriptionServiceProvider, f.subscriptions,
                                                                  "SubscriptionService", &journal)});
  auto vpn = c->read(core::vpnControllerProvider);
  ASSERT_NE(vpn, nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"System", "AppPath", "CrashManager", "CommandRunner", "SubscriptionService"}));
  EXPECT_EQ(c->read(core::vpnControllerProvider), vpn);
  // Everything the controller is made of is the object of its row.
  for (bool made : {c->exists(core::coreEventDispatcherProvider), c->exists(core::coreProcessProvider),
                    c->exists(core::coreLifecycleServiceProvider), c->exists(core::vpnLifecycleProvider),
                    c->exists(core::startupHealthCheckProvider), c->exists(core::taskSchedulerProvider),
                    c->exists(config::configApplyServiceProvider), c->exists(account::authServiceProvider),
                    c->exists(core::proxyModeNotifierProvider), c->exists(core::coreSetupInProgressProvider),
                    c->exists(core::coreProcessTimersProvider), c->exists(core::coreProcessLimitsProvider)})
    EXPECT_TRUE(made);
  EXPECT_EQ(journal.size(), 5u) << "no row is built twice";
  EXPECT_EQ(c->read(core::coreLifecycleServiceProvider), c->read(core::coreLifecycleServiceProvider));
  // The proxy mode's first state is published where its readers look.
  ASSERT_TRUE(test::spinUntil([&] { return !c->read(core::proxyModeProvider).isLoading(); }));
  const auto mode = c->read(core::proxyModeProvider);
  ASSERT_NE(mode.valueOrNull(), nullptr);
  EXPECT_EQ(*mode.valueOrNull(), c->read(core::proxyModeNotifierProvider)->state());
}

TEST(RegistryTest, TheCoreProcessWaitsOnTheContainersTimersUnlessGivenItsOwn) {
  auto own = std::make_shared<async::SystemTimerFactory>();
  for (bool given : {false, true}) {
    SCOPED_TRACE(given);
    test::ContainerFixture f;
    std::vector<state::Override> extra;
    if (given) extra.push_back(core::coreProcessTimersProvider.overrideWithValue(std::shared_ptr<async::TimerFactory>(own)));
    auto c = f.make(false, std::move(extra));
    ASSERT_NE(c->read(core::coreProcessProvider), nullptr);
    EXPECT_EQ(c->read(core::coreProcessTimersProvider),
              given ? std::shared_ptr<async::TimerFactory>(own) : std::shared_ptr<async::TimerFactory>(f.time));
    EXPECT_EQ(c->read(core::coreProcessLimitsProvider)->requestTimeout, core::StdioCoreLimits{}.requestTimeout);
  }
}

TEST(RegistryTest, TheSchedulerStopsWithTheVpnController) {
  test::ContainerFixture f;
  auto c = f.make();
  c->read(core::vpnControllerProvider);
  std::shared_ptr<core::TaskScheduler> scheduler = c->read(core::taskSchedulerProvider);
  scheduler->schedule(std::vector<core::TaskScheduler::Task>{[]() -> QCoro::Task<> { co_return; }});
  EXPECT_TRUE(scheduler->isTicking());
  c->dispose();
  EXPECT_FALSE(scheduler->isTicking());
}

TEST(RegistryTest, SiteEndpoints) {
  struct Row {
    const char* name;
    std::string inAppBase, loginPath, siteCode;
    std::string inAppLogin;
    bool hasSiteCode;
  };
  for (const Row& row : {Row{"double slash kept", "https://in.example/", "/login", "ABC", "https://in.example//login", true},
                         Row{"joined as is", "https://in.example", "login", "", "https://in.examplelogin", false},
                         Row{"blank code", "https://in.example", "/login", "  \t", "https://in.example/login", false},
                         Row{"code with blanks", "https://in.example", "/login", " a ", "https://in.example/login", true}}) {
    SCOPED_TRACE(row.name);
    state::RemoteConfigState remote = state::defaultRemoteConfigState();
    services::SiteConfig site = *remote.siteConfig;
    site.inAppBaseUrl = row.inAppBase;
    site.loginPath = row.loginPath;
    site.baseUrl = "https://b.example";
    site.registerPath = "/register";
    remote.siteConfig = site;
    remote.siteCode = row.siteCode;
    const services::SiteEndpoints e = services::siteEndpointsOf(remote);
    EXPECT_EQ(e.inAppLoginUrl, row.inAppLogin);
    EXPECT_EQ(e.inAppRegisterUrl, row.inAppBase + "/register");
    EXPECT_EQ(e.browserLoginUrl, "https://b.example" + row.loginPath);
    EXPECT_EQ(e.browserRegisterUrl, "https://b.example/register");
    EXPECT_EQ(e.hasSiteCode, row.hasSiteCode);
    EXPECT_EQ(e.siteCode, row.siteCode);
    EXPECT_EQ(e.apiBaseUrl, site.apiBaseUrl);
  }
}

// What the auth service does with the endpoints: keeps the reader it was built with.
struct EndpointsUser {
  std::function<services::SiteEndpoints()> endpoints;
};
const state::Provider<std::shared_ptr<EndpointsUser>> endpointsUserProvider{
    "endpointsUserProvider",
    [](Ref& ref) { return std::make_shared<EndpointsUser>(EndpointsUser{services::siteEndpointsReader(ref)}); },
    state::Lifetime::keepAlive};

TEST(RegistryTest, ARebuiltWatchedRowLeavesOldHoldersTheirValueWhileReadersSeeTheNewOne) {
  test::ContainerFixture f;
  auto c = f.make();
  const services::SiteEndpoints before = c->read(services::siteEndpointsProvider);
  auto user = c->read(endpointsUserProvider);
  state::RemoteConfigState remote = c->read(services::remoteConfigStateStoreProvider);
  remote.siteCode = "NEW";
  c->readNotifier(services::remoteConfigStateStoreProvider)->publish(remote);
  EXPECT_EQ(before.siteCode, state::defaultRemoteConfigState().siteCode.value_or(""));
  EXPECT_EQ(c->read(services::siteEndpointsProvider).siteCode, "NEW");
  EXPECT_EQ(user->endpoints().siteCode, "NEW");
  EXPECT_EQ(c->read(endpointsUserProvider), user);
}

TEST(RegistryTest, TheUserAgentNamesThePackageVersion) {
  test::ContainerFixture f;
  auto c = f.make();
  EXPECT_EQ(c->read(services::appUserAgentProvider), "QirvoVPN/1.2.3");
}

TEST(RegistryTest, TheOptionalPlatformServicesAreAbsentAndTheEagerServicesBuild) {
  test::ContainerFixture f;
  auto c = f.make();
  EXPECT_EQ(c->read(autoLaunchServiceProvider), nullptr);
  EXPECT_EQ(c->read(trayControllerProvider), nullptr);
  EXPECT_NO_THROW(c->read(eagerServicesProvider));
}

TEST(RegistryTest, TheLinkListenerAndLogoutRowsBuildTheirObjectsOnce) {
  test::ContainerFixture f;
  auto c = f.make();
  const auto listener = c->read(services::appLinksListenerProvider);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(c->read(services::appLinksListenerProvider), listener);
  const auto logout = c->read(account::logoutUseCaseProvider);
  ASSERT_NE(logout, nullptr);
  EXPECT_EQ(c->read(account::logoutUseCaseProvider), logout);
  // With the listener there, the initializer's row builds too.
  const auto initializer = c->read(appInitializerProvider);
  ASSERT_NE(initializer, nullptr);
  EXPECT_EQ(c->read(appInitializerProvider), initializer);
}

TEST(RegistryTest, TheConfigurationRowsShareTheControllerAndAreBuiltOnce) {
  test::ContainerFixture f;
  auto c = f.make();
  auto apply = c->read(config::configApplyServiceProvider);
  EXPECT_EQ(c->read(config::configApplyServiceProvider), apply);
  EXPECT_NE(c->read(config::coreConfigApplierProvider), nullptr);
  EXPECT_NE(c->read(config::coreConfigBuilderProvider), nullptr);
  EXPECT_TRUE(c->exists(core::coreControllerProvider));
  const auto proxiesService = c->read(proxies::proxiesServiceProvider);
  ASSERT_NE(proxiesService, nullptr);
  EXPECT_EQ(c->read(proxies::proxiesServiceProvider), proxiesService);
  EXPECT_NE(c->read(shell::preferencesRepairProvider), nullptr);
  EXPECT_NE(c->read(core::adminPermissionServiceProvider), nullptr);
  EXPECT_EQ(c->read(emptyVoidProvider), std::monostate{});
  // Recovery takes the VPN controller and the apply service of their rows.
  EXPECT_NE(c->read(core::coreRecoveryUseCaseProvider), nullptr);
  EXPECT_TRUE(c->exists(core::vpnControllerProvider));
  EXPECT_NE(c->read(core::coreHealthMonitorProvider), nullptr);
}

// Holds every command until the test lets them finish.
class HeldRunner final : public platform::CommandRunner {
 public:
  QCoro::Task<platform::CommandResult> run(QString, QStringList, std::optional<std::chrono::milliseconds>,
                                           std::stop_token) override {
    ++calls;
    co_await gate.future();
    co_return platform::CommandResult{};
  }
  async::Completer<void> gate;
  int calls = 0;
};

TEST(RegistryTest, ADisposedDnsManagerLivesUntilItsQueueDrains) {
  test::ContainerFixture f;
  auto runner = std::make_shared<HeldRunner>();
  auto c = f.make(false, {core::commandRunnerProvider.overrideWithValue(std::shared_ptr<platform::CommandRunner>(runner))});
  std::weak_ptr<network::MacosDnsManager> weak = c->read(network::macosDnsManagerProvider);
  auto queued = weak.lock()->restoreAll();
  ASSERT_TRUE(test::spinUntil([&] { return runner->calls > 0; }));
  c.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(weak.lock()->isDisposed());
  runner->gate.complete();
  ASSERT_TRUE(test::spinUntil([&] { return queued.isReady(); }));
  EXPECT_TRUE(test::spinUntil([&] { return weak.expired(); }));
}

TEST(RegistryTest, AnUnattachedPresenterLogsAndAnAttachedOneIsAvailable) {
  test::ContainerFixture f;
  auto c = f.make();
  auto presenter = c->read(ui::dialogPresenterProvider);
  EXPECT_EQ(c->read(ui::uiContextProvider).availability, ui::DialogAvailability::notAttached());
  presenter->showMessage("hello");
  EXPECT_TRUE(f.logged("[NAV] dialog requested without attached context"));
  EXPECT_NE(c->read(ui::asyncGuardProvider), nullptr);
  EXPECT_FALSE(c->read(core::startupHealthCheckProvider)->run().navigatorReady);
  c->readNotifier(ui::navigatorAttachedProvider)->markAttached();
  EXPECT_TRUE(c->read(ui::uiContextProvider).availability.available);
}

TEST(RegistryTest, TheProxiesServiceRefreshesTheLocalAddressFromTheSystemsInterfaces) {
  using namespace std::chrono_literals;
  test::ContainerFixture f;
  auto c = f.make();
  auto refresh = test::startProbe(c->read(proxies::proxiesServiceProvider)->refreshLocalIp());
  EXPECT_EQ(c->read(state::runtimeAppStateProvider).localIp, std::nullopt) << "blank first";
  f.time->advance(299ms);
  EXPECT_FALSE(refresh.done());
  f.time->advance(1ms);
  ASSERT_TRUE(test::spinUntil([&] { return refresh.done(); }));
  refresh.value();
  // The tests' network has only loopback, which the listing leaves out: "" then.
  const QString expected = network::preferredLocalAddress(network::SystemLocalInterfaces().interfaces());
  EXPECT_EQ(c->read(state::runtimeAppStateProvider).localIp, std::optional(expected.toStdString()));
}

// Takes log lines; the first one fails with something no listener handling catches.
class StumblingListener final : public core::CoreEventListener {
 public:
  explicit StumblingListener(state::ProviderContainer& c) : container(c) {}
  bool isDisposed() const override { return false; }
  void onLogEntry(const core::CoreLogEntry& entry) override {
    if (lines.empty() && !stumbled) {
      stumbled = true;
      throw 42;
    }
    lines.push_back(entry.payload);
  }
  void onCrash(const QString&) override {}
  state::ProviderContainer& providers() override { return container; }
  core::CoreClient& coreClient() override { throw std::logic_error("not asked"); }
  QCoro::Task<> updateGroups() override { co_return; }

  state::ProviderContainer& container;
  bool stumbled = false;
  std::vector<QString> lines;
};

TEST(RegistryTest, AFailureOfTheCoreEventStreamIsLoggedAndLaterEventsStillArrive) {
  test::ContainerFixture f;
  auto c = f.make(false);
  shell::viewerLogBuffer().clear();
  const auto dispatcher = c->read(core::coreEventDispatcherProvider);
  StumblingListener listener(*c);
  dispatcher->addListener(&listener);
  const auto line = [](const char* text) {
    return core::CoreEvent{core::CoreEventType::log, records::Json{{"LogLevel", "info"}, {"Payload", text}}};
  };
  dispatcher->add(line("first"));
  dispatcher->add(line("second"));
  ASSERT_TRUE(test::spinUntil([&] { return !listener.lines.empty(); }));
  EXPECT_EQ(listener.lines, std::vector<QString>{QStringLiteral("second")});
  bool logged = false;
  for (const QString& l : shell::viewerLogBuffer().lines())
    logged = logged || (l.contains(QStringLiteral("[ERROR] [EVENT] Stream error: ")));
  EXPECT_TRUE(logged);
  dispatcher->removeListener(&listener);
}

}  // namespace
}  // namespace qirvo::shell
