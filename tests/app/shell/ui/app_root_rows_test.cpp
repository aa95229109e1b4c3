// The root's listeners that reach other services: the proxy groups read again
// on each change of the proxies page, sort number or sort type; the API
// credentials re-synced when the API base moves; the system DNS captured and
// restored with the two DNS flags, against the macOS tools emulator.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>

#include "app/account/auth_service.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/network/dns/mac_dns_records.h"
#include "app/network/system_proxy/system_proxy_providers.h"
#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/service/proxies_service.h"
#include "app/services/api/api_client.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/ui/app_root.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/proxies/proxies_test_support.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/recording_window_manager.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::shell {
namespace {

using core::ActionMethod;
using macos_tools::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Values the test sets in place of the rows they are derived from.
template <class T>
class Cell : public state::Notifier<T> {
 public:
  // A cell starts from T{}: empty endpoints for one alias and (false, false) for the other, so a
  // root started straight after build() sees no API base and both DNS flags off.
  T build() override { return T{}; }
  // Public on purpose of the tests: the overridden providers watch the cell, so a value set here
  // travels through them to the root's listeners as a change of the derived row would.
  void set(T value) { this->setState(std::move(value)); }
};
using EndpointsCell = Cell<services::SiteEndpoints>;
using DnsFlagsCell = Cell<std::pair<bool, bool>>;
const state::NotifierProvider<EndpointsCell> endpointsCell{"testEndpointsCell"};
const state::NotifierProvider<DnsFlagsCell> dnsFlagsCell{"testDnsFlagsCell"};

// Nothing here sends a request.
class NoTransport final : public services::HttpClientAdapter {
 public:
  // There is no co_await or co_return in the body, so this is a plain function: the exception
  // leaves the call itself, before any task exists to carry it.
  QCoro::Task<services::HttpAdapterResponse> fetch(services::HttpRequestOptions, std::optional<services::BodyStream>,
                                                    std::stop_token) override {
    throw std::runtime_error("no transport in this test");
  }
};

// Three entries, of which two are Selectors and one is a plain proxy. GLOBAL lists Proxy and Proxy
// lists fast, so a stored reply comes out as two groups, the number the first test waits for.
core::Json groupsReply() {
  return core::Json::parse(R"({"GLOBAL": {"type": "Selector", "name": "GLOBAL", "all": ["Proxy"]},
    "Proxy": {"type": "Selector", "name": "Proxy", "all": ["fast"]},
    "fast": {"type": "Vmess", "name": "fast"}})");
}

// What the process has: a window controller, a DNS manager that knows the core is ready.
struct Seat {
  // False puts a null controller in the container, not a missing provider.
  bool window = true;
  bool dns = true;
  // Read only when dns is true. False skips the reconcile in build(), which leaves the manager
  // unloaded until something else drives it.
  bool coreReady = true;
};

// A test calls build(), then startRoot(), then moves a cell or the runtime state and reads the
// effect from the recording client, the API client or the emulator's state. build() has to come
// first, since the root takes the container by reference.
class AppRootRows : public ::testing::Test {
 protected:
  // The log buffer is shared by the whole process and one test waits for a line in it, so lines
  // left by an earlier test have to go. The tool root is exported before any tool can run, which
  // points the commands at this sandbox.
  void SetUp() override {
    viewerLogBuffer().clear();
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    json state = macos_tools::defaultState();
    state["services"] = json::array({{{"name", "Wi-Fi"}, {"device", "en0"}, {"dns", {"1.1.1.1"}}}});
    sandbox.setState(state);
    fs::create_directories(home);
    rig.client.answer = [](ActionMethod, const core::Json&) { return groupsReply(); };
  }
  // The root goes before the container it refers to, and the DNS manager is disposed after both.
  // The variable is dropped last, so that nothing still being torn down looks for the tools
  // outside the sandbox.
  void TearDown() override {
    root.reset();
    settings.reset();
    if (dns) dns->dispose();
    qunsetenv("QIRVO_TOOL_ROOT");
  }

  // The container and the root over it; the DNS manager, when there is one,
  // already knows the core is ready.
  void build(Seat seat = {}) {
    // The manager is reconciled to the end before a container exists. The root then meets one that
    // is already loaded, and what changes later in the emulator comes from the root.
    if (seat.dns) {
      dns = makeDnsManager();
      if (seat.coreReady) wait(dns->reconcileQueued());
    }
    // Built over null collaborators and a recording window manager. For the root's DNS part its
    // presence is what counts, as the last test shows with a null pointer in its place.
    std::shared_ptr<WindowController> window =
        seat.window ? std::make_shared<WindowController>(nullptr, nullptr, windows, [](int) {}) : nullptr;
    // The two derived providers are overridden with a watch on a cell instead of a fixed value,
    // because a fixed value could not change after the root has subscribed. The null window and
    // DNS pointers of a reduced seat are passed through as they are.
    settings = std::make_unique<test::SettingsContainer>(std::vector<state::Override>{
        test::authStateOverride(test::signedInState("tok")),
        services::siteEndpointsProvider.overrideWith([](state::Ref& ref) { return ref.watch(endpointsCell); }),
        network::autoSetSystemDnsStateProvider.overrideWith([](state::Ref& ref) { return ref.watch(dnsFlagsCell); }),
        windowControllerProvider.overrideWithValue(window),
        network::macosDnsManagerProvider.overrideWithValue(dns),
        proxies::proxySelectionServiceProvider.overrideWithValue(std::shared_ptr<proxies::ProxySelectionService>(
            std::make_shared<qirvo::test::RecordingProxySelectionService>())),
        proxies::proxiesServiceProvider.overrideWith([this](state::Ref& ref) {
          return std::make_shared<proxies::ProxiesService>(ref.container(), rig.controller);
        }),
        ui::uiContextProvider.overrideWithValue(ui::UiContext{}),
        account::authServiceProvider.overrideWith([this](state::Ref&) {
          // The factory goes through c(), which dereferences settings, so it may run only after
          // make_unique has returned and the pointer is set. It relies on the provider being built
          // on first read.
          return std::make_shared<account::AuthService>(account::AuthService::Dependencies{
              .container = &c(), .api = api, .apiBaseUrl = [this] {
                // The base is looked up at the moment of the call, not when the service is built,
                // so a sync after a change of the cell gets the new address.
                return QString::fromStdString(c().read(services::siteEndpointsProvider).apiBaseUrl);
              }});
        })});
    // Builds the auth state before there is a root, and the settle after it lets queued work
    // finish. The tests can then take a later change of the token or the base as their own doing.
    c().read(account::authStateProvider);
    settle();
  }
  void startRoot() {
    AppRootSeams seams;
    seams.frames = &frames;
    // The mounted check answers true throughout, so in this fixture a listener that stays quiet
    // does so for its own conditions or because the root was disposed.
    root = std::make_unique<AppRoot>(c(), [] { return true; }, seams);
    root->start();
    settle();
  }
  state::ProviderContainer& c() { return settings->container; }
  // Several passes, because handling one posted event may post the next. processEvents does not
  // wait for worker threads or child processes; where those take part the tests use spinUntil or
  // dnsSettled.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // A running total since the fixture was made. Tests compare it before and after a step, or check
  // the sum at the end.
  std::size_t groupReads() const { return rig.client.count(ActionMethod::getProxies); }

  // The callbacks keep a pointer to the fixture and use home and runner when they run, so the
  // manager must have finished its work before the fixture goes.
  std::shared_ptr<network::MacosDnsManager> makeDnsManager() {
    network::MacosDnsManager::Dependencies deps;
    deps.homeDir = [this]() -> QCoro::Task<QString> { co_return QString::fromStdString(home.string()); };
    deps.probe = probe;
    // Reports success without doing anything: the tests here judge the capture by the emulated
    // service's server list.
    deps.core.updateDns = [](QStringList) -> QCoro::Task<bool> { co_return true; };
    // The core carries out a DNS change through networksetup, as the real one does.
    deps.core.setServiceDns = [this](QString service, QStringList list) -> QCoro::Task<network::ServiceDnsResult> {
      // networksetup takes the word Empty for "no manual servers", so an empty list cannot be sent
      // as no arguments. For Wi-Fi and no servers the arguments become -setdnsservers, Wi-Fi,
      // Empty.
      QStringList args{QStringLiteral("-setdnsservers"), service};
      args << (list.isEmpty() ? QStringList{QStringLiteral("Empty")} : list);
      const auto r = co_await runner->run(QString::fromLatin1(platform::kNetworksetupPath), args, 5s);
      // Success needs both a started process and exit code 0; a tool that could not be launched
      // must not pass for one that returned 0.
      co_return network::ServiceDnsResult{r.started && r.exitCode == 0, {}, r.exitCode, r.stderrText};
    };
    return std::make_shared<network::MacosDnsManager>(std::move(deps));
  }
  // An ASSERT in a helper returns from the helper only, so after a timeout the calling test goes
  // on with a recorded failure.
  static void wait(async::Future<void> f) {
    // The future is a parameter of the coroutine and not a capture. Parameters are moved into the
    // coroutine's frame, while captures live in the lambda object, which is gone at the end of
    // this statement.
    auto p = qirvo::test::startProbe([](async::Future<void> f) -> QCoro::Task<> { co_await f; }(std::move(f)));
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 20s));
  }
  // Everything the root queued on the manager has run.
  void dnsSettled() {
    // The order matters: the listeners need their turn to queue work before the tail is taken. A
    // tail read first could belong to the previous change, and the wait would end too early.
    settle();
    wait(dns->queueTail());
  }
  // Reads what the emulator holds and not what the manager believes, so a change that never
  // reached the tool shows. A missing service gives an empty list.
  QStringList wifiDns() {
    QStringList out;
    // Held in a local so that the references the loops take into it stay valid while they run.
    const json state = sandbox.state();
    for (const json& s : state["services"])
      if (s["name"] == "Wi-Fi")
        for (const auto& d : s["dns"]) out << QString::fromStdString(d.get<std::string>());
    return out;
  }

  // The order of these members is their order of construction: home and sandbox are made from dir,
  // the runner from timers, and the probe from the runner. They are destroyed in reverse, so the
  // directory outlives what was placed in it.
  qirvo::test::TempDir dir{"approotrows"};
  fs::path home = dir.path() / "home";
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  // Shares the runner with setServiceDns above, so reading and writing the network settings both
  // go through the emulated tools.
  std::shared_ptr<network::MacNetworkProbe> probe =
      std::make_shared<network::MacNetworkProbe>(runner, network::NetworkToolLimits{1500ms});
  std::shared_ptr<network::MacosDnsManager> dns;
  std::shared_ptr<qirvo::test::RecordingWindowManager> windows = std::make_shared<qirvo::test::RecordingWindowManager>();
  std::shared_ptr<services::ApiClient> api =
      std::make_shared<services::ApiClient>(std::make_shared<NoTransport>(), QStringLiteral("test"));
  proxies::test::ControllerRig rig;
  test::FakeFrameScheduler frames;
  std::unique_ptr<test::SettingsContainer> settings;
  std::unique_ptr<AppRoot> root;
};

TEST_F(AppRootRows, TheGroupsAreReadAgainOnEachChangeOfTheRecordAndNotOtherwise) {
  build({.window = false, .dns = false});
  startRoot();
  EXPECT_EQ(groupReads(), 0u) << "the current record starts nothing";
  struct Row {
    const char* event;
    std::function<void()> apply;
    // How much the total grows in this row, not the total itself.
    std::size_t reads;
  };
  // The rows build on each other and cannot be reordered freely: the repeated sort type counts 0
  // because the row before set it. Leaving the proxies page counts as well as opening it, while
  // dashboard to me changes neither the page condition nor the sorting.
  const std::vector<Row> rows{
      {"the proxies page opens", [&] { settings->runtime()->toPage(state::PageLabel::proxies); }, 1},
      {"the sort number goes up", [&] { settings->runtime()->bumpSortNum(); }, 1},
      {"the sort type changes",
       [&] { settings->replaceConfig([](state::Config& cfg) { cfg.proxiesStyle.sortType = state::ProxiesSortType::name; }); },
       1},
      {"the same sort type again",
       [&] { settings->replaceConfig([](state::Config& cfg) { cfg.proxiesStyle.sortType = state::ProxiesSortType::name; }); },
       0},
      {"the proxies page is left", [&] { settings->runtime()->toPage(state::PageLabel::dashboard); }, 1},
      {"another page that is not the proxies page", [&] { settings->runtime()->toPage(state::PageLabel::me); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    // Taken after the previous row has settled, so a late read from that row is not charged to
    // this one.
    const std::size_t before = groupReads();
    row.apply();
    settle();
    EXPECT_EQ(groupReads() - before, row.reads);
  }
  // The groups are sorted on a worker: the reply is stored a little later.
  EXPECT_TRUE(qirvo::test::spinUntil([&] { return c().read(state::runtimeAppStateProvider).groups.size() == 2u; }))
      << "the reply was stored";

  // The rows add up to 1 + 1 + 1 + 0 + 1 + 0 = 4. The bump after disposal would make it 5 if the
  // listener were still there.
  root->dispose();
  settings->runtime()->bumpSortNum();
  settle();
  EXPECT_EQ(groupReads(), 4u) << "nothing after disposal";
}

TEST_F(AppRootRows, ARefreshIsNotAwaitedAndAFailedOneStaysWithItsOwnWarning) {
  build({.window = false, .dns = false});
  startRoot();
  // A refresh whose reply does not come: the next change starts another.
  rig.client.hold = [](ActionMethod method, const core::Json&) { return method == ActionMethod::getProxies; };
  // Opening the page starts the first read, which is held. The bump after it must start a second
  // one although the first has no answer yet.
  settings->runtime()->toPage(state::PageLabel::proxies);
  settle();
  settings->runtime()->bumpSortNum();
  settle();
  // Two held at once is the proof that the root does not wait: a root that queued its refreshes
  // would have one here.
  ASSERT_EQ(rig.client.held.size(), 2u);
  // Both are answered, so that no coroutine stays suspended on a reply, and the hold is lifted
  // before the next part, whose read has to be answered at once.
  for (auto& held : rig.client.held) held.reply.complete(groupsReply());
  rig.client.held.clear();
  rig.client.hold = nullptr;
  settle();

  // Empty replies: the service logs and empties the groups; nothing is lost
  // to the process's error sink.
  int lost = 0;
  // A lost exception could surface in either of two places, the error sink or the zone handler, so
  // both count into the same number.
  async::ScopedErrorSink sink([&](std::exception_ptr, const std::string&) { ++lost; });
  const async::ErrorSink zone = async::setZoneErrorHandler([&](std::exception_ptr, const std::string&) { ++lost; });
  // An empty object is valid JSON without any group, so the read itself succeeds and the trouble
  // starts in the service.
  rig.client.answer = [](ActionMethod, const core::Json&) { return core::Json::object(); };
  settings->runtime()->bumpSortNum();
  // The warning is the sign that the failed refresh has run. Checking the counter before it would
  // pass without having tested anything.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return !viewerLogBuffer().lines().filter("updateGroups 失败").isEmpty(); }));
  // Puts back the handler saved above, since this one refers to a local counter.
  async::setZoneErrorHandler(zone);
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(c().read(state::runtimeAppStateProvider).groups.empty());
  EXPECT_FALSE(root->disposed());
}

TEST_F(AppRootRows, TheCredentialsFollowADifferentApiBaseOnly) {
  build({.window = false, .dns = false});
  startRoot();
  EXPECT_EQ(api->appToken(), std::nullopt) << "the current base starts nothing";
  // Replaces the whole record and settles, so the sync has had its turn when the helper returns.
  auto endpoints = [&](const char* base, const char* siteCode) {
    services::SiteEndpoints e;
    e.apiBaseUrl = base;
    e.siteCode = siteCode;
    c().readNotifier(endpointsCell)->set(e);
    settle();
  };
  struct Row {
    const char* change;
    const char* base;
    const char* siteCode;
    bool signedIn;
    std::optional<QString> syncedBase;  // none: no credentials set
  };
  // Order counts here too. The second row keeps the base of the first and changes the site code
  // alone, and the signed-out row is last because no row signs in again.
  const std::vector<Row> rows{
      {"a new base", "https://api-a.test", "", true, "https://api-a.test"},
      {"only the site code", "https://api-a.test", "s1", true, std::nullopt},
      {"another base", "https://api-b.test", "s1", true, "https://api-b.test"},
      {"another base while signed out", "https://api-c.test", "s1", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // The cast holds because build() overrides the auth provider with the fake notifier.
    if (!row.signedIn)
      static_cast<test::FakeAuthStateNotifier&>(*c().readNotifier(account::authStateProvider)).set(account::AuthState{});
    // Clears what the previous row left. A sync then shows as values appearing, and a row without
    // one shows as both staying unset; otherwise the second row would still find the base of the
    // first.
    api->clearAuth();
    endpoints(row.base, row.siteCode);
    EXPECT_EQ(api->apiBaseUrl(), row.syncedBase);
    EXPECT_EQ(api->appToken(), row.syncedBase ? std::optional<QString>("tok") : std::nullopt);
  }

  // A new base, and the root gone before the sync's turn: nothing is set.
  static_cast<test::FakeAuthStateNotifier&>(*c().readNotifier(account::authStateProvider)).set(test::signedInState("tok"));
  // Whatever the new sign-in sets off ends here, before clearAuth, so that it cannot be mistaken
  // for a sync of the new base.
  settle();
  api->clearAuth();
  services::SiteEndpoints e;
  e.apiBaseUrl = "https://api-d.test";
  c().readNotifier(endpointsCell)->set(e);
  // No events are processed between the set and the disposal, so a sync that was queued is still
  // waiting when the root goes and has to notice that by itself.
  root->dispose();
  settle();
  EXPECT_EQ(api->apiBaseUrl(), std::nullopt);
}

TEST_F(AppRootRows, TheDnsFlagsCaptureOnlyWhenBothHoldAndRestoreOtherwise) {
  build();
  startRoot();
  dnsSettled();
  EXPECT_EQ(wifiDns(), QStringList{"1.1.1.1"}) << "the start restores for (false, false)";
  EXPECT_TRUE(dns->isLoaded());
  struct Row {
    std::pair<bool, bool> flags;
    QStringList wifi;
  };
  const std::vector<Row> rows{
      {{true, true}, {network::kAppliedMacDns}},
      {{true, false}, {"1.1.1.1"}},
      {{true, true}, {network::kAppliedMacDns}},
      {{false, true}, {"1.1.1.1"}},
      {{false, false}, {"1.1.1.1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.flags.first << "," << row.flags.second);
    c().readNotifier(dnsFlagsCell)->set(row.flags);
    dnsSettled();
    EXPECT_EQ(wifiDns(), row.wifi);
    // The manager's own view has to agree with the emulator's: active for (true, true) alone.
    EXPECT_EQ(dns->isCaptureActive(), row.flags.first && row.flags.second);
  }

  // Disposal is tested from the captured state, because there a listener still alive would show:
  // (false, true) would bring back 1.1.1.1.
  c().readNotifier(dnsFlagsCell)->set({true, true});
  dnsSettled();
  root->dispose();
  c().readNotifier(dnsFlagsCell)->set({false, true});
  dnsSettled();
  EXPECT_EQ(wifiDns(), QStringList{network::kAppliedMacDns}) << "nothing after disposal";
  EXPECT_TRUE(dns->isCaptureActive());
}

TEST_F(AppRootRows, BothFlagsAtTheStartCaptureAtOnce) {
  build();
  // Set before the root exists, so no change follows its start. The capture can come only from the
  // root acting on the value it finds.
  c().readNotifier(dnsFlagsCell)->set({true, true});
  startRoot();
  dnsSettled();
  EXPECT_EQ(wifiDns(), QStringList{network::kAppliedMacDns});
}

TEST_F(AppRootRows, WithoutAWindowControllerTheDnsIsLeftAlone) {
  // Not reconciled either: only the root would load it.
  build({.window = false, .dns = true, .coreReady = false});
  c().readNotifier(dnsFlagsCell)->set({true, true});
  startRoot();
  // One flag goes off and on again, so both a restore and a capture would have been asked for by a
  // listening root. The manager staying unloaded shows that neither was.
  c().readNotifier(dnsFlagsCell)->set({false, true});
  c().readNotifier(dnsFlagsCell)->set({true, true});
  dnsSettled();
  EXPECT_FALSE(dns->isLoaded());
  EXPECT_FALSE(dns->isCaptureActive());
  EXPECT_EQ(wifiDns(), QStringList{"1.1.1.1"});
}

}  // namespace
}  // namespace qirvo::shell
