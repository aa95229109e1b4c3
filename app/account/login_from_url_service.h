#pragma once
// The one road from a login token to a signed-in application, shared by every
// login route (links, the local browser callback, the web login page, QR
// login): the site-code step, the token exchange, the first subscription fetch
// and the login-success callback.
//
//   LoginFromUrlResult r = co_await service->loginFromUrl(link);
//   LoginFromUrlResult r = co_await service->loginWithTokenData(data);
//
// Logins run one at a time in the order requested, and only the newest one can
// complete: an older run stops at its next check, older requests still waiting
// give `superseded` without doing anything.
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/models/account_replies.h"
#include "app/shell/registry/registry_services.h"
#include "app/state/async/async_lock.h"
#include "app/state/enums/other_enums.h"
#include "app/state/provider/provider.h"

namespace qirvo::config {
class ConfigApplyService;
}

namespace qirvo::account {

inline constexpr const char* kLoginLogTag = "LOGIN";

using state::LoginFromUrlResultType;

struct LoginFromUrlResult {
  LoginFromUrlResultType type = LoginFromUrlResultType::success;
  std::optional<QString> message;  // shown after the standard text
  bool operator==(const LoginFromUrlResult&) const = default;

  // The result of that type without a message (shared).
  static const LoginFromUrlResult& of(LoginFromUrlResultType type);
  // Trimmed; nothing left (or no text) gives this result unchanged.
  LoginFromUrlResult withMessage(const std::optional<QString>& text) const;
};

class LoginFromUrlService {
 public:
  using SiteCodeSetter = std::function<QCoro::Task<bool>(std::string code)>;
  struct Dependencies {
    std::shared_ptr<AuthService> authService;
    std::shared_ptr<config::ConfigApplyService> configApplyService;
    std::function<services::SiteEndpoints()> siteEndpoints;  // read anew at each use
    SiteCodeSetter siteCodeSetter;                            // true when the code was accepted
  };

  explicit LoginFromUrlService(Dependencies deps);

  QCoro::Task<LoginFromUrlResult> loginFromUrl(QString link);
  QCoro::Task<LoginFromUrlResult> loginWithTokenData(LoginTokenData tokenData);
  // One login while it is current (generation still equals `n`).
  QCoro::Task<LoginFromUrlResult> processLogin(LoginTokenData tokenData, std::int64_t n);
  // False when the site-code step refuses the login.
  QCoro::Task<bool> ensureSiteCode(LoginTokenData tokenData);

  std::int64_t generation() const { return state_->generation; }

 private:
  struct State {
    Dependencies deps;
    async::AsyncLock lock;
    std::int64_t generation = 0;
  };
  static QCoro::Task<LoginFromUrlResult> process(std::shared_ptr<State> state, LoginTokenData tokenData,
                                                 std::int64_t n);
  static QCoro::Task<bool> siteCodeStep(std::shared_ptr<State> state, LoginTokenData tokenData);
  std::shared_ptr<State> state_;
};

// Keep-alive: authServiceProvider, configApplyServiceProvider,
// siteEndpointsProvider and siteCodeSetterProvider (both read at each use).
extern const state::Provider<std::shared_ptr<LoginFromUrlService>> loginFromUrlServiceProvider;

}  // namespace qirvo::account
