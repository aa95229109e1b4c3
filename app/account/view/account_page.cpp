#include "app/account/view/account_page.h"

#include "app/account/account_deletion.h"
#include "app/account/view/delete_account_dialog.h"
#include "app/account/logout_use_case.h"
#include "app/l10n/messages.h"
#include "app/services/api/api_providers.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::account {

AccountPage::AccountPage(state::ProviderContainer& container, ui::ViewContextPtr context)
    : container_(container), context_(std::move(context)) {}

void AccountPage::showMessageIfShown(const QString& text) const {
  if (context_ && context_->mounted()) ui::showAppMessage(*context_, text);
}

QCoro::Task<void> AccountPage::deleteAccount() {
  const std::shared_ptr<ui::DialogPresenter> presenter = container_.read(ui::dialogPresenterProvider);
  auto dialog = showDeleteAccountDialog(presenter, context_);
  const std::optional<bool> confirmed = co_await std::move(dialog);
  if (confirmed != true) co_return;

  std::exception_ptr failure;
  try {
    const std::shared_ptr<services::ApiClient> api = container_.read(services::apiClientProvider);
    auto request = account::deleteAccount(*api, container_.read(accountDeletionRequestProvider));
    const services::ApiEnvelopeHead reply = co_await std::move(request);
    if (reply.success) {
      const std::shared_ptr<LogoutUseCase> logout = container_.read(logoutUseCaseProvider);
      auto run = logout->execute();
      co_await std::move(run);
      showMessageIfShown(l10n::Messages().deleteAccountSuccess());
    } else {
      // Nothing was deleted, so nothing is cleared.
      const QString text = QString::fromStdString(reply.msg);
      showMessageIfShown(text.isEmpty() ? l10n::Messages().deleteAccountFailed() : text);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  shell::AppLogger::logInfo(QString::fromLatin1(kUserLogTag),
                            QStringLiteral("注销账号失败: ") + shell::describeErrorForLog(failure));
  showMessageIfShown(l10n::Messages().deleteAccountFailed());
}

}  // namespace qirvo::account
