// The one service that reads and changes the login session: it restores the
// session at start-up, keeps the app token fresh (checked at start-up and on
// every return to the foreground, never by a timer), runs the full logout when
// the token is no longer valid, and turns a login token into a stored session.
//
//   AuthService auth({.container = &container, .api = api, .apiBaseUrl = [&] { return endpoints().apiBaseUrl; }});
//   co_await auth.initOnStartup();
//   LoginTokenResult r = co_await auth.loginWithToken(data, isCurrent);
//
// Copies share one service. Reading the session before authStateProvider holds
// a value (its first load running or failed) throws state::StateError.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/session/auth_state.h"
#include "app/account/session/auth_state_notifier.h"
#include "app/account/models/account_replies.h"
#include "app/account/models/login_token_result.h"
#include "app/services/models/api_response.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::async {
class Clock;
}
namespace qirvo::services {
class ApiClient;
}

namespace qirvo::account {

inline constexpr const char* kAuthLogTag = "AUTH";
inline constexpr const char* kLocalExpiryReason = "Token 已过期（本地检测）";
inline constexpr const char* kApiTokenInvalidReason = "API 报告 Token 失效";
// A token with fewer days left than this is renewed.
inline constexpr double kRenewBelowDays = 23.0;

enum class AuthLogLevel { info, warning, error };
using AuthLogSink = std::function<void(AuthLogLevel level, const QString& message, const QString& stackTrace)>;
// Lines tagged "AUTH" through the application's logger.
AuthLogSink defaultAuthLogSink();

// The error text of a refused or empty exchange reply.
QString describeRefreshFailure(const services::ApiResponse<TokenInfo>& reply);

class AuthService {
 public:
  using Action = std::function<QCoro::Task<void>()>;
  using IsCurrent = std::function<bool()>;

  struct Dependencies {
    state::ProviderContainer* container = nullptr;  // holds authStateProvider
    std::shared_ptr<services::ApiClient> api = {};
    std::function<QString()> apiBaseUrl = {};       // SiteEndpoints.apiBaseUrl, read anew at each use
    std::shared_ptr<const async::Clock> clock = {};  // the system clock when null
    AuthLogSink log = {};                           // defaultAuthLogSink when unset
  };

  explicit AuthService(Dependencies deps);
  // Over the container's own rows: its API client (read at the first request)
  // and siteEndpointsProvider (read at each use); the system clock.
  explicit AuthService(state::ProviderContainer& container);

  bool isLoggedIn() const;
  // The session: authStateProvider's value; throws state::StateError without one.
  AuthState session() const;

  QCoro::Task<void> initOnStartup();
  void syncCredentials();
  QCoro::Task<bool> checkTokenStatus();
  // True when a new app token was stored. A reply that comes back after the
  // session changed (a logout, another login) stores nothing and gives false.
  QCoro::Task<bool> refreshToken();
  QCoro::Task<bool> verifyToken();
  // One full logout at a time: reports while one runs wait for it and get its
  // outcome, its error included.
  QCoro::Task<void> handleTokenInvalid(QString reason);
  QCoro::Task<void> runFullLogoutCleanup(QString reason);
  QCoro::Task<void> clearAuthState();
  QCoro::Task<void> onApiTokenInvalid();
  void checkTokenOnResume();
  QCoro::Task<LoginTokenResult> loginWithToken(LoginTokenData tokenData, IsCurrent isCurrent);
  // Stores the profile while the session still holds `appToken`; true when it did.
  QCoro::Task<bool> storeUserInfoAfterLogin(IsCurrent isCurrent, std::optional<std::string> appToken);
  // Replaces the profile; nothing while logged out.
  QCoro::Task<void> updateUserInfo(UserInfo userInfo);
  void notifyLoginSuccess();
  void updateState(AuthState next);

  void setFullLogoutHandler(Action handler);
  void setOnLogout(Action action);
  void setOnLoginSuccess(std::function<void()> action);
  // Whether a full logout runs now.
  bool invalidationPending() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qirvo::account
