// One start-up run through appInitializerProvider over the root container's
// real rows: the core control, configuration, system network and backend
// service objects, the stand-in core as a child process and the macOS tools
// emulator; only the subscription comes from a fake and the remote
// configuration start publishes one synced state.
#include <gtest/gtest.h>

#include <sstream>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/core/process/stdio_process_core_base.h"
#include "app/account/app_links_listener.h"
#include "app/services/deeplink/app_links_listener.h"
#include "app/services/http/http_client.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/registry/registry_core.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/init/app_initializer.h"
#include "app/shell/init/initializer_services.h"
#include "app/shell/window/auto_launch_service.h"
#include "app/shell/tray/tray_controller.h"
#include "app/state/persist/preference_store.h"
#include "tests/app/account/links/fake_app_links_channel.h"
#include "tests/app/shell/container/container_fixture.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/stores/config_store.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* kProfile =
    "proxies:\n"
    "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
    "proxy-groups:\n"
    "  - {name: PROXY, type: select, proxies: [hk-1, DIRECT]}\n"
    "rules:\n"
    "  - MATCH,PROXY\n";

// The backend as seen from a machine without a network: every request fails
// to connect.
class OfflineAdapter : public services::HttpClientAdapter {
 public:
  int requests = 0;
  QCoro::Task<services::HttpAdapterResponse> fetch(services::HttpRequestOptions, std::optional<services::BodyStream>,
                                                   std::stop_token) override {
    ++requests;
    throw services::HttpClientError(services::HttpErrorKind::connectionTimeout, QStringLiteral("offline"));
    co_return services::HttpAdapterResponse{};
  }
};

class AppInitializerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(box.root().string()));
    qputenv("QIRVO_STANDIN_JOURNAL", QByteArray::fromStdString((fixture.home.path() / "journal.jsonl").string()));
    // What the run keeps in the support directory (its installation id) stays in the fixture's home.
    qputenv("QIRVO_APP_SUPPORT_DIR", QByteArray::fromStdString((fixture.home.path() / "app-support").string()));
    fixture.context.appPath = std::make_shared<AppPath>(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                                                        QString::fromStdString(fixture.home.str()));
    const QString home = QString::fromStdString(fixture.home.str());
    preferences = std::make_shared<state::PreferenceFileComponent>([home] { return home; });
    fixture.context.preferenceStore = std::make_shared<state::PreferenceStore>(*preferences, timers);
    fixture.subscriptions->stored = qirvo::test::FakeSubscriptionService::withContent(kProfile);
    links->launchLink = QStringLiteral("qirvo://install-config?url=https%3A%2F%2Fexample.test%2Fc.yaml");
    navigator->current = screen;
  }
  void TearDown() override {
    if (container) {
      auto process = container->read(core::coreProcessProvider);
      auto p = qirvo::test::startProbe(process->shutdownWithBudget());
      qirvo::test::spinUntil([&] { return p.done(); }, 10s);
      container->dispose();
    }
    qunsetenv("QIRVO_STANDIN_JOURNAL");
    qunsetenv("QIRVO_APP_SUPPORT_DIR");
    qunsetenv("QIRVO_TOOL_ROOT");
  }

  std::vector<std::string> journalMethods() const {
    std::vector<std::string> out;
    std::ifstream in(fixture.home.path() / "journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      const auto e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_object() && e.value("dir", "") == "in") out.push_back(e.value("method", ""));
    }
    return out;
  }

  platform::Messenger messenger;
  qirvo::test::FakeSecureHost secureHost{messenger};
  qirvo::test::ContainerFixture fixture;
  macos_tools::MacosToolsSandbox box{fixture.home.path() / "root"};
  async::SystemTimerFactory timers;
  std::shared_ptr<state::PreferenceFileComponent> preferences;
  std::shared_ptr<qirvo::test::FakeNavigatorHandle> navigator = std::make_shared<qirvo::test::FakeNavigatorHandle>();
  std::shared_ptr<qirvo::test::FakeViewContext> screen = std::make_shared<qirvo::test::FakeViewContext>();
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter =
      std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::shared_ptr<account::test::FakeAppLinksChannel> links = std::make_shared<account::test::FakeAppLinksChannel>();
  std::shared_ptr<OfflineAdapter> offline = std::make_shared<OfflineAdapter>();
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(AppInitializerEndToEnd, ARunReachesCompletedWithTheConfigurationInTheCore) {
  container = fixture.make(
      false, {services::appLinksListenerProvider.overrideWithValue(std::make_shared<account::AppLinksListener>(links)),
              // The native library is not loaded: every switch it offers reads as absent.
              services::startupVuvaDarServiceOverride(std::make_shared<services::VuvaDarService>([](auto, auto&, auto&) {})),
              state::hostMessengerProvider.overrideWithValue(&messenger),
              // Stored settings over the secure store: the apply writes the ports it picked.
              state::configStoreProvider.overrideWith([] { return std::make_shared<state::ConfigStore>(); }),
              services::apiClientProvider.overrideWithValue(
                  std::make_shared<services::ApiClient>(offline, QStringLiteral("QirvoVPN/1.2.3"))),
              autoLaunchServiceProvider.overrideWithValue(nullptr),
              trayControllerProvider.overrideWithValue(nullptr),
              ui::navigatorHandleProvider.overrideWithValue(std::shared_ptr<ui::NavigatorHandle>(navigator)),
              ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)),
              remoteConfigStartProvider.overrideWithValue(
                  RemoteConfigStart([](InitializerServices::RemoteStateListener listener) -> QCoro::Task<void> {
                    state::RemoteConfigState s = state::defaultRemoteConfigState();
                    s.isRemoteSynced = true;
                    listener(s);
                    co_return;
                  }))});
  std::shared_ptr<AppInitializer> initializer = container->read(appInitializerProvider);
  auto run = qirvo::test::startProbe(initializer->run(screen));
  // The container's timers are fake: they move on while the real core answers.
  ASSERT_TRUE(qirvo::test::spinUntil(
      [&] {
        if (!run.done()) fixture.time->advance(20ms);
        return run.done();
      },
      60s));
  run.value();
  const state::AppState app = container->read(state::runtimeAppStateProvider);
  EXPECT_EQ(app.initPhase, state::InitPhase::completed) << app.startupErrorMessage.value_or("");
  EXPECT_TRUE(app.isInit);
  EXPECT_EQ(app.coreStatus, state::CoreStatus::connected);
  const std::vector<std::string> methods = journalMethods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "initClash"), methods.end());
  EXPECT_NE(std::find(methods.begin(), methods.end(), "setupConfig"), methods.end()) << "the profile reached the core";

  // The launch link and a later one install nothing and show nothing.
  EXPECT_EQ(links->initialLinkQueries, 1);
  EXPECT_EQ(links->liveSubscriptions(), 1u);
  // The background refresh (a stored profile was used) has its own apply: let it end first.
  const auto& calls = fixture.subscriptions->calls;
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return std::count(calls.begin(), calls.end(), "fetchFromApi") > 0; }));
  qirvo::test::spinUntil(
      [&] {
        fixture.time->advance(20ms);
        return false;
      },
      300ms);
  const std::vector<std::string> settled = journalMethods();
  const auto configsBefore = std::count(settled.begin(), settled.end(), "setupConfig");
  links->push(QStringLiteral("qirvo://install-config?url=https%3A%2F%2Fexample.test%2Fd.yaml"));
  qirvo::test::spinUntil([] { return false; }, 50ms);
  const std::vector<std::string> after = journalMethods();
  EXPECT_EQ(std::count(after.begin(), after.end(), "setupConfig"), configsBefore);
  EXPECT_TRUE(presenter->messages.empty());
  EXPECT_TRUE(fixture.logged("[LINK] initAppLinksListen"));
}

}  // namespace
}  // namespace qirvo::shell
