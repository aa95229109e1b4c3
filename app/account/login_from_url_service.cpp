#include "app/account/login_from_url_service.h"

#include "app/account/auth_service.h"
#include "app/account/login_link.h"
#include "app/config/apply/config_apply_service.h"
#include "app/services/remote_config/remote_config_start.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/logging/stack_trace.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::account {

namespace {

const QString kTag = QString::fromLatin1(kLoginLogTag);

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

}  // namespace

const LoginFromUrlResult& LoginFromUrlResult::of(LoginFromUrlResultType type) {
  static const LoginFromUrlResult results[] = {
      {LoginFromUrlResultType::success, std::nullopt},     {LoginFromUrlResultType::invalidToken, std::nullopt},
      {LoginFromUrlResultType::siteCodeFailed, std::nullopt}, {LoginFromUrlResultType::authFailed, std::nullopt},
      {LoginFromUrlResultType::superseded, std::nullopt}};
  return results[static_cast<int>(type)];
}

LoginFromUrlResult LoginFromUrlResult::withMessage(const std::optional<QString>& text) const {
  const QString kept = text.value_or(QString()).trimmed();
  if (kept.isEmpty()) return *this;
  return LoginFromUrlResult{type, kept};
}

LoginFromUrlService::LoginFromUrlService(Dependencies deps) : state_(std::make_shared<State>()) {
  state_->deps = std::move(deps);
}

QCoro::Task<LoginFromUrlResult> LoginFromUrlService::loginFromUrl(QString link) {
  info(QStringLiteral("收到登录回调 URL"));
  const ParsedLoginCallback parsed = parseLoginCallbackUrl(link);
  if (parsed.tokenData) {
    auto login = loginWithTokenData(*parsed.tokenData);
    const LoginFromUrlResult result = co_await std::move(login);
    co_return result;
  }
  info(QStringLiteral("解析 Token 失败"));
  co_return LoginFromUrlResult::of(LoginFromUrlResultType::invalidToken).withMessage(parsed.error);
}

QCoro::Task<LoginFromUrlResult> LoginFromUrlService::loginWithTokenData(LoginTokenData tokenData) {
  // Numbered before anything is awaited, so a later request always supersedes.
  const std::shared_ptr<State> state = state_;
  const std::int64_t n = ++state->generation;
  auto guard = co_await state->lock.lock();
  if (state->generation != n) co_return LoginFromUrlResult::of(LoginFromUrlResultType::superseded);
  auto login = process(state, std::move(tokenData), n);
  const LoginFromUrlResult result = co_await std::move(login);
  co_return result;
}

QCoro::Task<LoginFromUrlResult> LoginFromUrlService::processLogin(LoginTokenData tokenData, std::int64_t n) {
  return process(state_, std::move(tokenData), n);
}

QCoro::Task<bool> LoginFromUrlService::ensureSiteCode(LoginTokenData tokenData) {
  return siteCodeStep(state_, std::move(tokenData));
}

QCoro::Task<LoginFromUrlResult> LoginFromUrlService::process(std::shared_ptr<State> state, LoginTokenData tokenData,
                                                             std::int64_t n) {
  const Dependencies& deps = state->deps;
  const auto isCurrent = [state, n] { return state->generation == n; };
  const QString previous = trimmed(deps.siteEndpoints().siteCode);

  auto siteStep = siteCodeStep(state, tokenData);
  const bool siteAccepted = co_await std::move(siteStep);
  if (!isCurrent()) {
    info(QStringLiteral("登录流程已被新的回调取代，停止处理 siteCode 结果"));
    co_return LoginFromUrlResult::of(LoginFromUrlResultType::superseded);
  }
  if (!siteAccepted) co_return LoginFromUrlResult::of(LoginFromUrlResultType::siteCodeFailed);

  info(QStringLiteral("开始处理登录 Token"));
  AuthService::IsCurrent current = isCurrent;
  auto exchange = deps.authService->loginWithToken(tokenData, current);
  const LoginTokenResult login = co_await std::move(exchange);
  if (!isCurrent() || login.superseded) {
    info(QStringLiteral("登录流程已被新的回调取代，停止处理认证结果"));
    co_return LoginFromUrlResult::of(LoginFromUrlResultType::superseded);
  }
  if (login.errorMessage) {
    const QString now = trimmed(deps.siteEndpoints().siteCode);
    if (!previous.isEmpty() && previous != now) {
      // The site code this login put in place goes back to the one before it.
      auto restore = deps.siteCodeSetter(previous.toStdString());
      if (!co_await std::move(restore))
        shell::AppLogger::logWarning(kTag, QStringLiteral("登录认证失败后恢复 siteCode 失败"));
    }
    info(QStringLiteral("登录认证失败"));
    co_return LoginFromUrlResult::of(LoginFromUrlResultType::authFailed)
        .withMessage(QString::fromStdString(*login.errorMessage));
  }

  info(QStringLiteral("登录认证成功，获取订阅配置"));
  std::exception_ptr applyFailure;
  try {
    auto apply = deps.configApplyService->applyConfig(config::ApplyConfigFlags{.forceUpdate = true});
    co_await std::move(apply);
  } catch (...) {
    applyFailure = std::current_exception();
  }
  // The session is stored: a failed fetch is retried by the next configuration run.
  if (applyFailure)
    shell::AppLogger::logError(kTag, QStringLiteral("获取订阅配置失败: ") + shell::describeErrorForLog(applyFailure),
                               {}, shell::currentStackTrace());
  if (!isCurrent()) {
    info(QStringLiteral("登录流程已被新的回调取代，跳过成功回调"));
    co_return LoginFromUrlResult::of(LoginFromUrlResultType::superseded);
  }
  deps.authService->notifyLoginSuccess();
  info(QStringLiteral("登录流程完成"));
  co_return LoginFromUrlResult::of(LoginFromUrlResultType::success);
}

QCoro::Task<bool> LoginFromUrlService::siteCodeStep(std::shared_ptr<State> state, LoginTokenData tokenData) {
  const services::SiteEndpoints endpoints = state->deps.siteEndpoints();
  if (!endpoints.showSiteCodeInput) co_return true;
  const QString code = trimmed(tokenData.siteCode.value_or(std::string()));
  if (!code.isEmpty()) {
    info(QStringLiteral("deeplink siteCode=") + shell::SensitiveValue(code).toString());
    auto set = state->deps.siteCodeSetter(code.toStdString());
    if (!co_await std::move(set)) {
      info(QStringLiteral("siteCode 更新失败，终止登录"));
      co_return false;
    }
    co_return true;
  }
  if (!endpoints.hasSiteCode) {
    info(QStringLiteral("缺少 siteCode，且本地无有效 siteCode，终止登录"));
    co_return false;
  }
  info(QStringLiteral("token 未包含 siteCode，使用已有 siteCode=") +
       shell::SensitiveValue(trimmed(endpoints.siteCode)).toString());
  co_return true;
}

const state::Provider<std::shared_ptr<LoginFromUrlService>> loginFromUrlServiceProvider{
    "loginFromUrlServiceProvider",
    [](state::Ref& ref) {
      state::Ref reader = ref;
      return std::make_shared<LoginFromUrlService>(LoginFromUrlService::Dependencies{
          .authService = ref.read(authServiceProvider),
          .configApplyService = ref.read(config::configApplyServiceProvider),
          .siteEndpoints = services::siteEndpointsReader(ref),
          // The remote configuration may start after this service is made.
          .siteCodeSetter = [reader](std::string code) -> QCoro::Task<bool> {
            const services::SiteCodeSetter setter = reader.read(services::siteCodeSetterProvider);
            auto set = setter(std::move(code));
            co_return co_await std::move(set);
          }});
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::account
