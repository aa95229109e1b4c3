#include "app/account/auth_service.h"

#include "app/services/api/api_client.h"
#include "app/services/api/api_providers.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/logging/stack_trace.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/clock.h"
#include "app/state/async/completer.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/provider/state_error.h"

namespace qirvo::account {
namespace {

constexpr double kSecondsPerDay = 86400.0;

QString yesNo(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString sensitive(const QString& text) { return shell::SensitiveValue(text).toString(); }
QString sensitive(const std::string& text) { return sensitive(QString::fromStdString(text)); }
QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

}  // namespace

AuthLogSink defaultAuthLogSink() {
  return [](AuthLogLevel level, const QString& message, const QString& stackTrace) {
    switch (level) {
      case AuthLogLevel::info: shell::appLogger().tagInfo(kAuthLogTag, message); break;
      case AuthLogLevel::warning: shell::appLogger().tagWarn(kAuthLogTag, message, stackTrace); break;
      case AuthLogLevel::error: shell::appLogger().tagError(kAuthLogTag, message, stackTrace); break;
    }
  };
}

QString describeRefreshFailure(const services::ApiResponse<TokenInfo>& reply) {
  QStringList parts;
  if (!reply.code.empty()) parts << QStringLiteral("code=") + QString::fromStdString(reply.code);
  if (!reply.msg.empty()) parts << QStringLiteral("message=") + QString::fromStdString(reply.msg);
  if (parts.isEmpty()) return QStringLiteral("刷新 Token 请求失败：响应中没有错误信息");
  return QStringLiteral("刷新 Token 请求失败：") + parts.join(QStringLiteral(", "));
}

struct AuthService::Impl : std::enable_shared_from_this<Impl> {
  Dependencies deps;
  Action fullLogoutHandler;
  Action onLogout;
  std::function<void()> onLoginSuccess;
  std::optional<async::Completer<void>> pendingInvalidation;

  explicit Impl(Dependencies d) : deps(std::move(d)) {
    if (!deps.clock) deps.clock = std::make_shared<async::SystemClock>();
    if (!deps.log) deps.log = defaultAuthLogSink();
  }

  void info(const QString& m) const { deps.log(AuthLogLevel::info, m, {}); }
  void warn(const QString& m) const { deps.log(AuthLogLevel::warning, m, {}); }
  void error(const QString& m, const QString& stack = {}) const { deps.log(AuthLogLevel::error, m, stack); }

  services::ApiClient& api() {
    if (!deps.api) deps.api = deps.container->read(services::apiClientProvider);
    return *deps.api;
  }
  QString apiBaseUrl() const { return deps.apiBaseUrl ? deps.apiBaseUrl() : QString(); }

  AuthState session() const {
    const state::AsyncValue<AuthState> value = deps.container->read(authStateProvider);
    const AuthState* s = value.valueOrNull();
    if (!s) throw state::StateError("the auth state was read before it was loaded");
    return *s;
  }
  bool isLoggedIn() const { return session().isLoggedIn(); }

  void updateState(AuthState next) { deps.container->readNotifier(authStateProvider)->updateState(std::move(next)); }

  void syncCredentials() {
    const AuthState s = session();
    if (s.appToken) api().setAuth(apiBaseUrl(), QString::fromStdString(*s.appToken));
  }

  QCoro::Task<void> initOnStartup() {
    auto self = shared_from_this();
    std::weak_ptr<Impl> weak = self;
    self->api().setOnTokenInvalid([weak]() -> QCoro::Task<void> {
      if (auto service = weak.lock()) {
        auto task = service->onApiTokenInvalid();
        co_await std::move(task);
      }
    });
    if (self->isLoggedIn()) {
      self->syncCredentials();
      async::spawnGuarded(startupCheck(self), "AuthService startup token check");
    }
    co_return;
  }

  static QCoro::Task<void> startupCheck(std::shared_ptr<Impl> self) {
    try {
      auto task = self->checkTokenStatus();
      co_await std::move(task);
    } catch (...) {
      self->error(QStringLiteral("启动期 Token 检查失败: ") + shell::describeErrorForLog(std::current_exception()),
                  shell::currentStackTrace());
    }
  }

  QCoro::Task<bool> checkTokenStatus() {
    auto self = shared_from_this();
    if (!self->isLoggedIn()) co_return false;
    const std::int64_t now = self->deps.clock->currentMSecsSinceEpoch() / 1000;
    const std::int64_t expiresAt = self->session().expiresAt;
    const double remainingDays = static_cast<double>(expiresAt - now) / kSecondsPerDay;
    self->info(QStringLiteral("checkTokenStatus: expiresAt=%1, now=%2, remainingDays=%3")
                   .arg(expiresAt)
                   .arg(now)
                   .arg(oneDecimal(remainingDays)));
    if (expiresAt == 0) {
      self->info(QStringLiteral("expiresAt 未设置，尝试刷新 Token..."));
      auto refresh = self->refreshToken();
      if (co_await std::move(refresh)) co_return true;
      self->info(QStringLiteral("Token 刷新失败，验证当前 Token 是否有效..."));
      auto verify = self->verifyToken();
      co_return co_await std::move(verify);
    }
    if (remainingDays <= 0) {
      auto logout = self->handleTokenInvalid(QString::fromUtf8(kLocalExpiryReason));
      co_await std::move(logout);
      co_return false;
    }
    if (remainingDays >= kRenewBelowDays) co_return true;
    self->info(QStringLiteral("Token 剩余 ") + oneDecimal(remainingDays) + QStringLiteral(" 天，尝试刷新..."));
    auto refresh = self->refreshToken();
    if (co_await std::move(refresh)) co_return true;
    auto verify = self->verifyToken();
    co_return co_await std::move(verify);
  }

  QCoro::Task<bool> refreshToken() {
    auto self = shared_from_this();
    if (!self->isLoggedIn()) co_return false;
    self->info(QStringLiteral("refreshToken: 开始刷新..."));
    const std::optional<std::string> sentWith = self->session().appToken;
    auto task = self->api().refreshAppToken();
    const services::ApiResponse<TokenInfo> reply = co_await std::move(task);
    self->info(QStringLiteral("refreshToken: success=") + yesNo(reply.success) + QStringLiteral(", code=") +
               QString::fromStdString(reply.code) + QStringLiteral(", hasData=") + yesNo(reply.data.has_value()));
    if (!reply.success || !reply.data) co_return false;
    if (!reply.data->appToken) {
      self->info(QStringLiteral("refreshToken 失败: 返回的 app_token 为空"));
      co_return false;
    }
    // A logout or another login while the request was out: its token is not ours to store.
    const AuthState current = self->session();
    if (current.appToken != sentWith) {
      self->info(QStringLiteral("refreshToken: 会话已在请求期间变更，不保存新 Token"));
      co_return false;
    }
    const QString base = self->apiBaseUrl();
    self->info(QStringLiteral("refreshToken 成功: expiresAt=") + QString::number(reply.data->expiresAt.value) +
               QStringLiteral(", apiBaseUrl=") + sensitive(base));
    AuthState next = current;
    next.appToken = reply.data->appToken;
    next.expiresAt = reply.data->expiresAt;
    self->updateState(next);
    self->api().setAuth(base, QString::fromStdString(*reply.data->appToken));
    co_return true;
  }

  QCoro::Task<bool> verifyToken() {
    auto self = shared_from_this();
    if (!self->isLoggedIn()) co_return false;
    auto task = self->api().getTokenInfo();
    const services::ApiResponse<TokenInfo> reply = co_await std::move(task);
    co_return reply.success && reply.data && reply.data->isActive;
  }

  QCoro::Task<void> handleTokenInvalid(QString reason) {
    auto self = shared_from_this();
    if (self->pendingInvalidation) {
      const async::Future<void> running = self->pendingInvalidation->future();
      co_await running;
      co_return;
    }
    const services::ApiClient& client = self->api();
    if (!self->isLoggedIn() && (!client.appToken() || !client.apiBaseUrl())) co_return;
    async::Completer<void> run;
    self->pendingInvalidation = run;
    try {
      auto task = self->runFullLogoutCleanup(reason);
      co_await std::move(task);
      run.complete();
    } catch (...) {
      run.completeError(std::current_exception());
    }
    if (self->pendingInvalidation && *self->pendingInvalidation == run) self->pendingInvalidation.reset();
    const async::Future<void> outcome = run.future();
    co_await outcome;
  }

  QCoro::Task<void> runFullLogoutCleanup(QString reason) {
    auto self = shared_from_this();
    self->info(reason + QStringLiteral("，执行完整登出清理"));
    const Action handler = self->fullLogoutHandler;
    if (!handler) {
      self->warn(QStringLiteral("Token 失效完整登出处理器未设置，回退为清除认证状态"));
      auto clear = self->clearAuthState();
      co_await std::move(clear);
      co_return;
    }
    bool failed = false;
    try {
      auto task = handler();
      co_await std::move(task);
    } catch (...) {
      failed = true;
      self->error(QStringLiteral("Token 失效完整登出清理失败，回退为清除认证状态: ") +
                      shell::describeErrorForLog(std::current_exception()),
                  shell::currentStackTrace());
    }
    if (failed) {
      auto clear = self->clearAuthState();
      co_await std::move(clear);
    }
  }

  QCoro::Task<void> clearAuthState() {
    auto self = shared_from_this();
    self->info(QStringLiteral("执行登出，清除认证状态"));
    self->updateState(AuthState{});
    self->api().clearAuth();
    const Action onLogout = self->onLogout;
    if (onLogout) {
      auto task = onLogout();
      co_await std::move(task);
    }
  }

  QCoro::Task<LoginTokenResult> loginWithToken(LoginTokenData tokenData, IsCurrent isCurrent) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
      auto task = self->exchangeAndStore(std::move(tokenData), std::move(isCurrent));
      LoginTokenResult result = co_await std::move(task);
      co_return result;
    } catch (...) {
      failure = std::current_exception();
    }
    self->error(QStringLiteral("处理登录 Token 失败: ") + shell::describeErrorForLog(failure));
    co_return LoginTokenResult{.errorMessage = (QStringLiteral("处理登录 Token 失败：") + shell::describeErrorForLog(failure)).toStdString(),
                               .superseded = false};
  }

  // Steps of a login that any error ends.
  QCoro::Task<LoginTokenResult> exchangeAndStore(LoginTokenData tokenData, IsCurrent isCurrent) {
    auto self = shared_from_this();
    const QString base = self->apiBaseUrl();
    self->info(QStringLiteral("开始处理登录 Token: appToken=") + QString::number(QString::fromStdString(tokenData.appToken).size()) +
               QStringLiteral(", apiBaseUrl=") + sensitive(base));
    self->info(QStringLiteral("正在刷新 Token..."));
    auto exchange = self->api().exchangeLoginToken(base, QString::fromStdString(tokenData.appToken));
    const services::ApiResponse<TokenInfo> reply = co_await std::move(exchange);
    self->info(QStringLiteral("刷新结果: success=") + yesNo(reply.success) + QStringLiteral(", code=") +
               QString::fromStdString(reply.code) + QStringLiteral(", msg=") + sensitive(reply.msg) +
               QStringLiteral(", hasData=") + yesNo(reply.data.has_value()));
    if (!reply.success || !reply.data) {
      self->info(QStringLiteral("刷新 Token 失败: ") + sensitive(reply.msg));
      co_return LoginTokenResult{.errorMessage = describeRefreshFailure(reply).toStdString(), .superseded = false};
    }
    const TokenInfo& data = *reply.data;
    if (!data.appToken) {
      self->info(QStringLiteral("刷新 Token 失败: 返回的 app_token 为空"));
      co_return LoginTokenResult{.errorMessage = "刷新 Token 成功，但响应中没有 app_token", .superseded = false};
    }
    self->info(QStringLiteral("获取新 Token 成功: expiresAt=") + QString::number(data.expiresAt.value));
    if (!isCurrent()) {
      self->info(QStringLiteral("登录 Token 已被新的回调取代，跳过认证状态写入"));
      co_return LoginTokenResult{.errorMessage = std::nullopt, .superseded = true};
    }
    const AuthState current = self->session();
    AuthState next{.userId = data.userId, .appToken = data.appToken, .expiresAt = data.expiresAt, .userInfo = {}};
    // Another account's profile must not stay with this one's session.
    if (current.userId == data.userId) next.userInfo = current.userInfo;
    self->updateState(next);
    self->api().setAuth(base, QString::fromStdString(*data.appToken));
    auto profile = self->storeUserInfoAfterLogin(isCurrent, data.appToken);
    co_await std::move(profile);
    if (!isCurrent()) {
      self->info(QStringLiteral("登录 Token 已被新的回调取代，跳过认证成功结果"));
      co_return LoginTokenResult{.errorMessage = std::nullopt, .superseded = true};
    }
    co_return LoginTokenResult{};
  }

  QCoro::Task<bool> storeUserInfoAfterLogin(IsCurrent isCurrent, std::optional<std::string> appToken) {
    auto self = shared_from_this();
    auto task = self->api().getUserInfo();
    const services::ApiResponse<UserInfo> reply = co_await std::move(task);
    if (!isCurrent()) {
      self->info(QStringLiteral("登录 Token 已被新的回调取代，跳过用户信息写入"));
      co_return false;
    }
    if (!reply.success || !reply.data) co_return false;
    const AuthState current = self->session();
    if (current.appToken != appToken) co_return false;  // logged out or replaced meanwhile
    AuthState next = current;
    next.userInfo = reply.data;
    next.userId = reply.data->userId ? reply.data->userId : current.userId;
    self->updateState(next);
    co_return true;
  }

  QCoro::Task<void> onApiTokenInvalid() {
    auto self = shared_from_this();
    auto task = self->handleTokenInvalid(QString::fromUtf8(kApiTokenInvalidReason));
    co_await std::move(task);
  }
};

AuthService::AuthService(Dependencies deps) : impl_(std::make_shared<Impl>(std::move(deps))) {}

AuthService::AuthService(state::ProviderContainer& container)
    : AuthService(Dependencies{.container = &container,
                               .api = nullptr,  // the container's client, read at the first request
                               .apiBaseUrl = [c = &container] {
                                 return QString::fromStdString(c->read(services::siteEndpointsProvider).apiBaseUrl);
                               }}) {}

bool AuthService::isLoggedIn() const { return impl_->isLoggedIn(); }
AuthState AuthService::session() const { return impl_->session(); }
QCoro::Task<void> AuthService::initOnStartup() { return impl_->initOnStartup(); }
void AuthService::syncCredentials() { impl_->syncCredentials(); }
QCoro::Task<bool> AuthService::checkTokenStatus() { return impl_->checkTokenStatus(); }
QCoro::Task<bool> AuthService::refreshToken() { return impl_->refreshToken(); }
QCoro::Task<bool> AuthService::verifyToken() { return impl_->verifyToken(); }
QCoro::Task<void> AuthService::handleTokenInvalid(QString reason) { return impl_->handleTokenInvalid(std::move(reason)); }
QCoro::Task<void> AuthService::runFullLogoutCleanup(QString reason) {
  return impl_->runFullLogoutCleanup(std::move(reason));
}
QCoro::Task<void> AuthService::clearAuthState() { return impl_->clearAuthState(); }
QCoro::Task<void> AuthService::onApiTokenInvalid() { return impl_->onApiTokenInvalid(); }

void AuthService::checkTokenOnResume() {
  if (!impl_->isLoggedIn()) return;
  // Not caught here: a failure goes to the guarded zone.
  async::spawnGuarded(impl_->checkTokenStatus(), "AuthService.checkTokenOnResume");
}

QCoro::Task<LoginTokenResult> AuthService::loginWithToken(LoginTokenData tokenData, IsCurrent isCurrent) {
  return impl_->loginWithToken(std::move(tokenData), std::move(isCurrent));
}
QCoro::Task<bool> AuthService::storeUserInfoAfterLogin(IsCurrent isCurrent, std::optional<std::string> appToken) {
  return impl_->storeUserInfoAfterLogin(std::move(isCurrent), std::move(appToken));
}

QCoro::Task<void> AuthService::updateUserInfo(UserInfo userInfo) {
  auto self = impl_;
  AuthState current = self->session();
  if (!current.isLoggedIn()) co_return;  // a profile arriving after a logout revives nothing
  current.userInfo = std::move(userInfo);
  self->updateState(std::move(current));
}

void AuthService::notifyLoginSuccess() {
  impl_->info(QStringLiteral("触发登录成功回调"));
  if (impl_->onLoginSuccess) impl_->onLoginSuccess();
}

void AuthService::updateState(AuthState next) { impl_->updateState(std::move(next)); }
void AuthService::setFullLogoutHandler(Action handler) { impl_->fullLogoutHandler = std::move(handler); }
void AuthService::setOnLogout(Action action) { impl_->onLogout = std::move(action); }
void AuthService::setOnLoginSuccess(std::function<void()> action) { impl_->onLoginSuccess = std::move(action); }
bool AuthService::invalidationPending() const { return impl_->pendingInvalidation.has_value(); }

}  // namespace qirvo::account
