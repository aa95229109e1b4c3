/*
 * Carries out the account page's actions: refreshing the profile, logging out, prompting for an
 * update, opening web pages and deleting the account. Each action is a coroutine that reads its
 * services from the container, waits for them and then reports by log line, message or state
 * callback. Because the page can be unmounted during a wait, messages and flag resets go through
 * shown() first. The TV variant reuses userCenterUrl but shows addresses as QR dialogs instead of
 * launching a browser. The page object must outlive its running actions, which keep using its
 * members after each wait.
 */
#include "app/account/view/account_page.h"

#include <QUrl>

#include "app/account/account_deletion.h"
#include "app/account/account_page_options.h"
#include "app/account/auth_service.h"
#include "app/account/login_link.h"
#include "app/account/view/delete_account_dialog.h"
#include "app/account/logout_use_case.h"
#include "app/l10n/messages.h"
#include "app/platform/url_launcher_client.h"
#include "app/services/api/api_providers.h"
#include "app/services/external_url/external_url.h"
#include "app/services/update/app_update_checker.h"
#include "app/services/update/qr_link_dialog.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/dialogs/confirm_dialogs.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::account {

AccountPage::AccountPage(state::ProviderContainer& container, ui::ViewContextPtr context)
    : container_(container), context_(std::move(context)) {}

namespace {

void logUser(const QString& line) { shell::AppLogger::logInfo(QString::fromLatin1(kUserLogTag), line); }

}  // namespace

QString userCenterAddress(const QString& webUrl, const QString& path) {
  return replaceQueryParams(webUrl, {{QStringLiteral("next"), path}});
}

// A null context counts as not shown. The answer holds only until the next co_await, so it is
// asked again after each wait.
bool AccountPage::shown() const { return context_ && context_->mounted(); }

void AccountPage::showMessageIfShown(const QString& text) const {
  if (shown()) ui::showAppMessage(*context_, text);
}

void AccountPage::setRefreshing(bool value) {
  // An unchanged value returns early, so the callback fires on real changes only.
  if (refreshing_ == value) return;
  refreshing_ = value;
  if (onStateChanged_) onStateChanged_();
}

void AccountPage::setLoggingOut(bool value) {
  if (loggingOut_ == value) return;
  loggingOut_ = value;
  if (onStateChanged_) onStateChanged_();
}

QCoro::Task<void> AccountPage::refreshUserInfo() {
  // A second request during a refresh is dropped. The flag is set before the first suspension, so
  // two refreshes cannot overlap.
  if (refreshing_) co_return;
  setRefreshing(true);
  std::exception_ptr failure;
  try {
    // The shared_ptr stays in the coroutine frame and keeps the client alive until the reply has
    // arrived.
    const std::shared_ptr<services::ApiClient> api = container_.read(services::apiClientProvider);
    auto request = api->getUserInfo();
    const services::ApiResponse<UserInfo> reply = co_await std::move(request);
    // A reply without success or data leaves the stored profile as it was, with neither a log line
    // nor a message.
    if (reply.success && reply.data) {
      const std::shared_ptr<AuthService> auth = container_.read(authServiceProvider);
      auto update = auth->updateUserInfo(*reply.data);
      co_await std::move(update);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logUser(QStringLiteral("刷新用户信息失败: ") + shell::describeErrorForLog(failure));
  // Runs after success and failure alike, since the exception was caught above. An unmounted page
  // gets no state callback.
  if (shown()) setRefreshing(false);
}

QCoro::Task<void> AccountPage::confirmLogout() {
  const l10n::Messages messages;
  const std::shared_ptr<ui::DialogPresenter> presenter = container_.read(ui::dialogPresenterProvider);
  auto dialog = ui::showDestructiveConfirmDialog(*presenter, messages.confirm(), context_, messages.logoutConfirm(),
                                                 messages.logout());
  const std::optional<bool> confirmed = co_await std::move(dialog);
  // Comparing the optional with true stops on an explicit "no" and also on a dialog that gave no
  // answer.
  if (confirmed != true) co_return;
  setLoggingOut(true);
  std::exception_ptr failure;
  try {
    const std::shared_ptr<LogoutUseCase> logout = container_.read(logoutUseCaseProvider);
    auto run = logout->execute();
    co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // The flag is reset before the rethrow, so a failed logout does not leave a mounted page showing
  // one in progress. Unlike the other actions, this one passes the failure to its caller without
  // logging it.
  if (shown()) setLoggingOut(false);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AccountPage::openUpdatePrompt() {
  const state::UpdateInfo info = container_.read(accountPageOptionsProvider).updateInfo;
  // forceUpdate counts only together with hasUpdate; without an update the check runs unforced.
  const bool force = info.hasUpdate ? info.forceUpdate : false;
  auto check = services::checkForAppUpdate(container_.read(services::appUpdateCheckerProvider), force);
  co_await std::move(check);
}

QCoro::Task<std::optional<QString>> AccountPage::userCenterUrl(QString path) {
  const std::shared_ptr<services::ApiClient> api = container_.read(services::apiClientProvider);
  auto request = api->generateTempWebToken();
  const services::ApiResponse<TempWebTokenData> reply = co_await std::move(request);
  // A refusal by the backend is shown here with its own text, so callers treat nullopt as already
  // reported and stay silent. Exceptions are not caught here and reach the caller.
  if (!reply.success || !reply.data) {
    showMessageIfShown(QString::fromStdString(reply.msg));
    co_return std::nullopt;
  }
  co_return userCenterAddress(QString::fromStdString(reply.data->webUrl), path);
}

QCoro::Task<void> AccountPage::openInBrowser(QString url, QString failureLogPrefix) {
  std::exception_ptr failure;
  try {
    platform::Messenger* messenger = container_.read(state::hostMessengerProvider);
    // Thrown inside the try so that a missing messenger ends like any other launch failure: a log
    // line and the open-failed message.
    if (!messenger) throw std::runtime_error("No host messenger");
    const std::shared_ptr<platform::UrlLauncherClient> launcher = platform::UrlLauncherClient::of(*messenger);
    // Strict mode makes a malformed address an invalid QUrl; the default tolerant mode would try
    // to correct it.
    const QUrl address(url, QUrl::StrictMode);
    try {
      auto opened = services::openExternalUrl(*launcher, address);
      co_await std::move(opened);  // false: nothing can open it, nothing happens
    } catch (const services::ExternalUrlRefusedError&) {
      // Only the scheme: the address may carry a one-time sign-in token.
      logUser(QStringLiteral("Refused to open an address that is not http or https (scheme \"%1\")")
                  .arg(address.scheme()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The prefix lets the log tell a user-centre page from a plain link, as both callers share this
  // code.
  logUser(failureLogPrefix + shell::describeErrorForLog(failure));
  showMessageIfShown(l10n::Messages().openWebFailed());
}

QCoro::Task<void> AccountPage::openUserCenter(QString path) {
  std::optional<QString> url;
  std::exception_ptr failure;
  try {
    auto build = userCenterUrl(std::move(path));
    url = co_await std::move(build);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logUser(QStringLiteral("打开网页失败: ") + shell::describeErrorForLog(failure));
    showMessageIfShown(l10n::Messages().openWebFailed());
    co_return;
  }
  // userCenterUrl has already shown the reason.
  if (!url) co_return;
  // Outside the try above, because openInBrowser logs and reports its own failures.
  auto open = openInBrowser(*url, QStringLiteral("打开网页失败: "));
  co_await std::move(open);
}

QCoro::Task<void> AccountPage::openUrl(QString url) {
  auto open = openInBrowser(std::move(url), QStringLiteral("打开链接失败: "));
  co_await std::move(open);
}

QCoro::Task<void> TvAccountPage::openUserCenter(QString path) {
  std::exception_ptr failure;
  try {
    // The path is copied, not moved, because the refresh callback below needs it again.
    auto build = userCenterUrl(path);
    const std::optional<QString> url = co_await std::move(build);
    // The dialog needs a mounted context, and the page may have gone while the token was
    // requested.
    if (!url || !shown()) co_return;
    // Each refresh runs userCenterUrl again and so requests a new token for the same path. The
    // callback holds this, so the page must live as long as the dialog can call it.
    services::QrLinkRefresh refresh = [this, path]() { return userCenterUrl(path); };
    auto dialog = services::showQrLinkDialog(context_, *url, std::move(refresh));
    co_await std::move(dialog);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  logUser(QStringLiteral("打开网页失败: ") + shell::describeErrorForLog(failure));
  showMessageIfShown(l10n::Messages().openWebFailed());
}

QCoro::Task<void> TvAccountPage::openUrl(QString url) {
  // A plain link has no token to renew, so no refresh callback is given. Exceptions from the
  // dialog pass to the caller.
  auto dialog = services::showQrLinkDialog(context_, std::move(url), std::nullopt);
  co_await std::move(dialog);
}

QCoro::Task<void> AccountPage::deleteAccount() {
  const std::shared_ptr<ui::DialogPresenter> presenter = container_.read(ui::dialogPresenterProvider);
  auto dialog = showDeleteAccountDialog(presenter, context_);
  const std::optional<bool> confirmed = co_await std::move(dialog);
  // Nothing has been sent yet, so a cancelled or unanswered dialog ends here without any effect.
  if (confirmed != true) co_return;

  std::exception_ptr failure;
  try {
    const std::shared_ptr<services::ApiClient> api = container_.read(services::apiClientProvider);
    auto request = account::deleteAccount(*api, container_.read(accountDeletionRequestProvider));
    const services::ApiEnvelopeHead reply = co_await std::move(request);
    // The order matters: logging out first would end the session that a refused deletion has to
    // leave in place. The success message waits until the logout has finished.
    if (reply.success) {
      const std::shared_ptr<LogoutUseCase> logout = container_.read(logoutUseCaseProvider);
      auto run = logout->execute();
      co_await std::move(run);
      showMessageIfShown(l10n::Messages().deleteAccountSuccess());
    } else {
      // Nothing was deleted, so nothing is cleared.
      const QString text = QString::fromStdString(reply.msg);
      // The backend's own text is preferred; an empty one falls back to the localized message so
      // that the user does not see a blank notice.
      showMessageIfShown(text.isEmpty() ? l10n::Messages().deleteAccountFailed() : text);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The log gets the described error, while the user sees only the general failure text, and only
  // if the page is still mounted.
  shell::AppLogger::logInfo(QString::fromLatin1(kUserLogTag),
                            QStringLiteral("注销账号失败: ") + shell::describeErrorForLog(failure));
  showMessageIfShown(l10n::Messages().deleteAccountFailed());
}

}  // namespace qirvo::account
