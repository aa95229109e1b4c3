#pragma once
// The login from a link over the stand-in backend and the test build of the
// native library: Account I's AuthService on a scripted secure store, the
// login service with a scripted site-code setter, a recording apply service,
// dialog presenter and navigator. The container's login service and dialog
// rows are these; the presenter row is the real one.
//
//   LoginRig rig;
//   rig.endpoints.showSiteCodeInput = true;
//   auto result = waitOrThrow(rig.service->loginFromUrl(rig.link("login-A", "B")));
#include <QCoreApplication>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/auth_service.h"
#include "app/account/login_callback_presenter.h"
#include "app/account/login_from_url_service.h"
#include "app/state/async/completer.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/persist_storage.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/account/account_log.h"
#include "tests/app/account/account_rig.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_ui.h"
#include "tools/standins/http/backend_link_login_routes.h"

namespace qirvo::account::test {

inline constexpr const char* kAppToken = "app-tok-1";
inline constexpr const char* kLoginToken = "login-A";
inline constexpr const char* kAuthStateKey = "qirvo_persist.auth_state";

class LoginRig : public BackendRig {
 public:
  // `extra` rows are built lazily, so they may read members of a derived rig.
  explicit LoginRig(std::vector<state::Override> extra = {}) {
    for (auto& r : standins::linkLoginRoutes(account, kLoginToken)) backend.addRoute(r);
    clearLog();
    navigator->current = screen;
    screen->overlay = &overlay;
    std::vector<state::Override> overrides{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::runtimeAppStateProvider.overrideWith([this] { return std::make_shared<state::RuntimeAppState>(seed); }),
        ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)),
        ui::navigatorHandleProvider.overrideWithValue(std::shared_ptr<ui::NavigatorHandle>(navigator)),
        loginFromUrlServiceProvider.overrideWith([this](state::Ref&) { return service; }),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    config::test::waitOrThrow(authStateProvider.futureIn(*container));
    auth = std::make_shared<AuthService>(AuthService::Dependencies{
        .container = container.get(), .api = api, .apiBaseUrl = [this] { return apiBase(); }});
    auth->setOnLoginSuccess([this] { ++loginSuccesses; });
    service = std::make_shared<LoginFromUrlService>(LoginFromUrlService::Dependencies{
        .authService = auth,
        .configApplyService = apply,
        .siteEndpoints = [this] { return endpoints; },
        .siteCodeSetter = [this](std::string code) { return setSiteCode(std::move(code)); }});
  }
  ~LoginRig() {
    if (container) settle();
    service.reset();
    auth.reset();
    container.reset();
  }

  // The scripted setter: records the code, waits for the gate when one is set
  // (once), answers the next scripted answer (true when none); an accepted
  // code becomes the stored one.
  QCoro::Task<bool> setSiteCode(std::string code) {
    siteCodeCalls.push_back(code);
    if (siteGate) {
      const async::Future<bool> gate = siteGate->future();
      siteGate.reset();
      co_await gate;
    }
    bool answer = true;
    if (!siteAnswers.empty()) {
      answer = siteAnswers.front();
      siteAnswers.pop_front();
    }
    if (answer) {
      endpoints.siteCode = code;
      endpoints.hasSiteCode = !QString::fromStdString(code).trimmed().isEmpty();
    }
    co_return answer;
  }
  // Holds the next site-code call until the returned completer is completed.
  std::shared_ptr<async::Completer<bool>> holdNextSiteCode() {
    siteGate = std::make_shared<async::Completer<bool>>();
    return siteGate;
  }

  static std::string link(const std::string& loginToken, std::optional<std::string> siteCode = std::nullopt) {
    standins::ScenarioJson token{{"app_token", loginToken}, {"expires_at", 1900000000}};
    if (siteCode) token["site_code"] = *siteCode;
    return standins::loginLinkFor(token);
  }
  static QString qlink(const std::string& loginToken, std::optional<std::string> siteCode = std::nullopt) {
    return QString::fromStdString(link(loginToken, std::move(siteCode)));
  }
  static LoginTokenData tokenData(const std::string& loginToken, std::optional<std::string> siteCode = std::nullopt) {
    return LoginTokenData{.appToken = loginToken, .expiresAt = 1900000000, .siteCode = std::move(siteCode)};
  }
  void acceptLoginToken(const std::string& loginToken) {
    backend.prependRoute(standins::loginExchangeRoute(account, loginToken));
  }

  // The bearers of the exchange requests, in order.
  std::vector<std::string> exchangedTokens() const {
    std::vector<std::string> out;
    for (const auto& e : backend.journal()) {
      if (!e.request.path.ends_with("/client-auth/refresh-app-token")) continue;
      std::string bearer = e.request.header("authorization");
      if (bearer.starts_with("Bearer ")) bearer.erase(0, 7);
      out.push_back(bearer);
    }
    return out;
  }
  void settle() { QCoro::waitFor(container->read(state::secureStorageProvider)->read("settle")); }
  // The stored "auth_state" value, "(nothing)" when none.
  std::string storedAuthState() {
    settle();
    const auto it = host.store.find(kAuthStateKey);
    if (it == host.store.end()) return "(nothing)";
    return state::PersistStorage::decodeEntry(it->second)->value;
  }
  state::AppState appState() const { return container->read(state::runtimeAppStateProvider); }
  // A stored session whose credentials the API client holds, as after start-up.
  void signIn() {
    auth->updateState(AuthState{.userId = "10001", .appToken = kAppToken, .expiresAt = 4102444800, .userInfo = {}});
    api->setAuth(apiBase(), QString::fromLatin1(kAppToken));
  }
  // No line of the log holds any of the texts (tokens, links' token values)
  // nor the app token.
  static bool logHoldsNone(const std::vector<std::string>& secrets) {
    const QString all = shell::viewerLogBuffer().lines().join(QLatin1Char('\n'));
    for (const std::string& s : secrets) {
      if (all.contains(QString::fromStdString(s))) return false;
    }
    return !all.contains(QString::fromLatin1(kAppToken));
  }
  // The token value of a login link as it travels.
  static std::string tokenValueOf(const std::string& link) { return link.substr(link.find("token=") + 6); }

  standins::AccountStandIn account{.prefix = "/api/v2", .bearer = kAppToken};
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  state::AppState seed;
  services::SiteEndpoints endpoints;
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter =
      std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::shared_ptr<qirvo::test::FakeNavigatorHandle> navigator = std::make_shared<qirvo::test::FakeNavigatorHandle>();
  std::shared_ptr<qirvo::test::FakeViewContext> screen = std::make_shared<qirvo::test::FakeViewContext>();
  qirvo::test::RecordingMessageOverlay overlay;
  std::shared_ptr<qirvo::test::RecordingConfigApplyService> apply =
      std::make_shared<qirvo::test::RecordingConfigApplyService>();
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<AuthService> auth;
  std::shared_ptr<LoginFromUrlService> service;
  std::vector<std::string> siteCodeCalls;
  std::deque<bool> siteAnswers;
  std::shared_ptr<async::Completer<bool>> siteGate;
  int loginSuccesses = 0;
};

}  // namespace qirvo::account::test
