// The login page's site code end to end: the page's state over the app's
// remote configuration (the test build of the native library against the
// stand-in feature-flag service), its state store and the site endpoints
// derived from it. The service asks for a site code; an accepted one switches
// the site, so the web login the page then opens is the new site's.
#include <gtest/gtest.h>

#include "app/account/view/login_page.h"
#include "app/l10n/messages.h"
#include "app/services/remote_config/remote_config.h"
#include "app/services/remote_config/remote_config_start.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/services/site/site_config_resolver.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/fake_time.h"
#include "app/state/provider/provider_container.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/service_fakes.h"
#include "tests/support/memory_feature_cache_key_store.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/featureflag/feature_flag_standin.h"

namespace qirvo::account {
namespace {

using namespace std::chrono_literals;
using config::test::waitOrThrow;
using services::FeatureFlagConfig;
using standins::FeatureFlagStandIn;
using standins::ScenarioJson;

constexpr const char* kVectorSecret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
constexpr const char* kKey = "sdk-AbCdEfGh1234567";

// The live endpoint, always healthy.
class FixedSelector : public services::EndpointSelector {
 public:
  explicit FixedSelector(FeatureFlagConfig endpoint) : endpoint_(std::move(endpoint)) {}
  QCoro::Task<std::optional<FeatureFlagConfig>> select(records::List<services::AntiLostInput>,
                                                       FeatureFlagConfig) override {
    co_return std::optional<FeatureFlagConfig>(endpoint_);
  }
  QCoro::Task<bool> checkHealth(FeatureFlagConfig, int) override { co_return true; }

 private:
  FeatureFlagConfig endpoint_;
};

ScenarioJson feature(ScenarioJson value) { return ScenarioJson{{"value", std::move(value)}}; }

class LoginPageSiteCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::setBridgeSecretForTesting(kVectorSecret);
    qputenv(services::kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<services::VuvaDarService>(
        waitOrThrow(services::VuvaDarService::initialize([](auto, auto&, auto&) {})));
    // The switch holds for the whole process, so its old value is kept for TearDown.
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
    // Every client is asked for a site code; "acme" is a site of its own.
    const ScenarioJson acme = {{"baseUrl", "https://acme.test"},
                               {"inAppBaseUrl", "https://app.acme.test"},
                               {"loginPath", "/auth/login"},
                               {"registerPath", "/auth/register"},
                               {"apiBaseUrl", "https://api.acme.test/api/v2"}};
    // The answers depend on the site code sent: "acme" is valid and brings its own site, "bad" is
    // refused, and the entry without attributes serves a client that has no code yet. All three
    // ask for the site-code input.
    flags.setClient(kKey, {{.attributes = {{"site_code", "acme"}},
                            .features = {{"site_validation", feature("Valid")},
                                         {"show_site_code_input", feature(true)},
                                         {"acme_site_config", feature(acme)}}},
                           {.attributes = {{"site_code", "bad"}},
                            .features = {{"site_validation", feature("invalid")},
                                         {"show_site_code_input", feature(true)}}},
                           {.features = {{"show_site_code_input", feature(true)}}}});

    // The instance is shared by the process; one left by an earlier test would otherwise carry
    // over.
    services::resetRemoteConfigInstanceForTesting();
    const std::string host = "http://127.0.0.1:" + std::to_string(backend.port());
    // The factory's lambda takes its own share of the service, so making a transport does not
    // depend on the fixture's pointer.
    std::shared_ptr<services::VuvaDarService> transportService = service;
    // One fake time serves as both timers and client clock. Nothing here moves it, so the 300 s
    // refresh does not come due and cannot add to the evaluations the test counts.
    services::RemoteConfig::Dependencies deps{
        .settings = {.refreshInterval = 300s, .clientKey = kKey, .hostTemplate = host},
        .endpointCache = nullptr,
        .selector = std::make_shared<FixedSelector>(FeatureFlagConfig(kKey, host)),
        .siteConfigResolver = services::processSiteConfigResolver(),  // the app's: the site from its feature
        .factory = std::make_shared<services::FeatureFlagClientFactory>(services::FeatureFlagClientFactory::Options{
            .clientKey = kKey,
            .makeTransport = [transportService]() -> std::shared_ptr<services::FeatureFlagTransport> {
              return std::make_shared<services::FeatureFlagHttpTransport>(transportService, [](auto, auto&, auto&) {});
            },
            .cacheDirectory = dir.path(),
            .cacheKeys = std::make_shared<qirvo::test::MemoryKeyStore>(),
            .clock = time}),
        .timers = time,
        .siteCodeStore = std::make_shared<services::SiteCodeStore>(secure)};
    // Published states go to the container, where endpoints() and the page read them. The plain
    // pointer holds because the container is declared before rc and so destroyed after it.
    state::ProviderContainer* c = &container;
    rc = services::remoteConfigInstance(std::move(deps), {}, [c](const state::RemoteConfigState& s) {
      c->readNotifier(services::remoteConfigStateStoreProvider)->publish(state::RemoteConfigState(s));
    });
    waitOrThrow(rc->initialize({.buildVersion = "1.2.3", .installationId = "i-1"}));
  }
  void TearDown() override {
    // The page goes first, since its functions read the container; the shared instance is reset
    // before the service and its library path are taken away.
    page.reset();
    rc.reset();
    services::resetRemoteConfigInstanceForTesting();
    shell::setSensitiveEncryptEnabled(wasSealing);
    service.reset();
    qunsetenv(services::kVuvaDarPathVariable);
    services::setBridgeSecretForTesting(std::nullopt);
  }

  // Read anew at each call, so values taken before and after a switch can be compared.
  services::SiteEndpoints endpoints() { return container.read(services::siteEndpointsProvider); }

  // The page over the app's site code, setter and failure flag; the web login
  // it opens is recorded with the site it would load.
  void openPage() {
    state::ProviderContainer* c = &container;
    LoginPageDependencies d;
    d.siteCode = [c] { return QString::fromStdString(c->read(services::siteEndpointsProvider).siteCode); };
    d.hasConnectionFailure = [c] { return c->read(services::remoteConfigStateStoreProvider).hasConnectionFailure; };
    d.setSiteCode = [c](QString code) -> QCoro::Task<bool> {
      // The setter is copied out before the wait, so the coroutine does not reach into the closure
      // once it is suspended.
      const services::SiteCodeSetter setter = c->read(services::siteCodeSetterProvider);
      co_return co_await setter(code.toStdString());
    };
    d.showMessage = [this](const QString& text) { messages.push_back(text); };
    // The address is noted at the moment of opening; a web login opened before the switch would
    // show the built-in site here.
    d.pushWebLogin = [this, c] { webLogins.push_back(c->read(services::siteEndpointsProvider).inAppLoginUrl); };
    page = std::make_unique<LoginPageState>(std::move(d));
    page->start();
  }
  QCoro::Task<void> confirm(const QString& text) {
    page->setSiteCodeText(text);
    return page->confirmSiteCode();
  }
  size_t evaluations() const { return flags.evaluations(kKey).size(); }

  standins::BackendStandIn backend;
  FeatureFlagStandIn flags{backend};
  qirvo::test::TempDir dir{"login-site-code"};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<services::test::MemoryStore> secure = std::make_shared<services::test::MemoryStore>();
  std::shared_ptr<services::VuvaDarService> service;
  state::ProviderContainer container;
  std::shared_ptr<services::RemoteConfig> rc;
  std::unique_ptr<LoginPageState> page;
  std::vector<QString> messages;
  std::vector<std::string> webLogins;
  bool wasSealing = false;
};

TEST_F(LoginPageSiteCodeTest, AnAcceptedSiteCodeSwitchesTheSiteBeforeTheWebLoginOpens) {
  // The baseline for the refused codes and for the switch. The layout must already offer the
  // site-code input, with no code set.
  const services::SiteEndpoints builtIn = endpoints();
  ASSERT_TRUE(builtIn.showSiteCodeInput);  // the site-code layout
  ASSERT_FALSE(builtIn.hasSiteCode);
  ASSERT_FALSE(container.read(services::remoteConfigStateStoreProvider).hasConnectionFailure);
  openPage();
  EXPECT_EQ(page->siteCodeText(), QString());

  const l10n::Messages m;
  struct Row {
    const char* typed;
    std::optional<QString> message;  // none: accepted
    bool asked;
  };
  // The order matters: the two refused texts come first, while the site must still equal builtIn,
  // and the accepted one last, as the loop does not undo a switch.
  const Row rows[] = {
      {"   ", m.siteCodeEmpty(), false},  // blanks: the service is not asked
      {"bad", m.siteCodeFailed(), true},  // refused by the service: the site stays
      {" acme ", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    messages.clear();
    // The count tells whether the service was asked at all: blanks must leave it as it was, "bad"
    // and " acme " must raise it.
    const size_t before = evaluations();
    waitOrThrow(confirm(QString::fromLatin1(row.typed)));
    EXPECT_EQ(evaluations() > before, row.asked);
    EXPECT_FALSE(page->confirmingSiteCode());
    if (row.message) {
      EXPECT_EQ(messages, std::vector<QString>{*row.message});
      EXPECT_TRUE(webLogins.empty());
      EXPECT_EQ(endpoints(), builtIn);
      continue;
    }
    EXPECT_TRUE(messages.empty());
  }
  // The last request belongs to the accepted row, as that row ends the loop.
  const services::Json sent = services::Json::parse(flags.evaluations(kKey).back().request.body)["attributes"];
  EXPECT_EQ(sent["site_code"], "acme");  // sent trimmed

  // The web login opened once, on the new site's in-app login page.
  EXPECT_EQ(webLogins, std::vector<std::string>{"https://app.acme.test/auth/login"});
  // The browser addresses join baseUrl to loginPath or registerPath, while the in-app login is
  // built on inAppBaseUrl, so each host shows which setting was used.
  const services::SiteEndpoints acme = endpoints();
  EXPECT_EQ(acme.siteCode, "acme");
  EXPECT_TRUE(acme.hasSiteCode);
  EXPECT_TRUE(acme.showSiteCodeInput);
  EXPECT_EQ(acme.browserLoginUrl, "https://acme.test/auth/login");
  EXPECT_EQ(acme.browserRegisterUrl, "https://acme.test/auth/register");
  EXPECT_EQ(acme.apiBaseUrl, "https://api.acme.test/api/v2");
  EXPECT_NE(acme.inAppLoginUrl, builtIn.inAppLoginUrl);
  // The store must hold the trimmed code; at() throws if the key was not written.
  EXPECT_EQ(secure->values.at(services::kSiteCodeKey), "acme");

  // The page shown again starts from the stored code.
  openPage();
  EXPECT_EQ(page->siteCodeText(), QStringLiteral("acme"));
}

}  // namespace
}  // namespace qirvo::account
