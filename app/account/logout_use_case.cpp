/*
 * Runs the logout as one coroutine that awaits its steps in turn, so a step begins only when the
 * one before has ended. Steps wrapped in tolerated cannot break the sequence. The login state is
 * cleared last, after the data that belongs to the account.
 */
#include "app/account/logout_use_case.h"

#include "app/account/auth_service.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/subscription_service.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::account {

namespace {

void info(const QString& message) { shell::AppLogger::logInfo(QString::fromLatin1(kLogoutLogTag), message); }

// Runs one step whose failure is logged and passed over.
template <class Step>
QCoro::Task<void> tolerated(Step step, QString failedPrefix) {
  std::exception_ptr failure;
  try {
    // The step is called inside the try, so an error thrown before its task exists is caught too.
    // It is a by-value parameter and lives in this coroutine's frame, which keeps a lambda's
    // captures valid while its task is suspended.
    auto task = step();
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) info(failedPrefix + shell::describeErrorForLog(failure));
}

}  // namespace

LogoutUseCase::LogoutUseCase(Dependencies deps) : deps_(std::move(deps)) {}

QCoro::Task<void> LogoutUseCase::execute() {
  // The copy shares ownership of the services, but container is a plain pointer and must outlive
  // the run.
  const Dependencies deps = deps_;  // the use case may go while this runs
  info(QStringLiteral("开始执行登出"));

  if (deps.container->read(state::isStartProvider)) {
    info(QStringLiteral("VPN 正在运行，正在停止..."));
    // tolerated returns nothing, so this flag tells success from a logged failure.
    bool stopped = false;
    auto stop = tolerated(
        [&deps, &stopped]() -> QCoro::Task<void> {
          auto task = deps.stopVpn();
          co_await std::move(task);
          stopped = true;
        },
        QStringLiteral("停止 VPN 失败: "));
    co_await std::move(stop);
    if (stopped) info(QStringLiteral("VPN 已停止"));
  }

  info(QStringLiteral("删除订阅配置"));
  auto subscription = tolerated([&deps] { return deps.subscriptionService->deleteSubscription(); },
                                QStringLiteral("删除订阅配置失败: "));
  co_await std::move(subscription);

  info(QStringLiteral("清除代理选择状态"));
  auto selection = tolerated([&deps] { return deps.proxySelectionService->clearAll(); },
                             QStringLiteral("清除代理选择状态失败: "));
  co_await std::move(selection);

  info(QStringLiteral("清除运行时代理组状态"));
  // An error here ends the run before clearAuthState, leaving the login state as it was.
  deps.container->readNotifier(state::runtimeAppStateProvider)->setGroups({});

  info(QStringLiteral("清除认证状态"));
  auto clear = deps.authService->clearAuthState();
  co_await std::move(clear);

  info(QStringLiteral("登出完成"));
}

}  // namespace qirvo::account
