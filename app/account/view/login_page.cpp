#include "app/account/view/login_page.h"

#include <QPointer>

#include "app/l10n/messages.h"
#include "app/services/external_url/external_url.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::account {

namespace {
const QString kRepairTitle = QStringLiteral("修复安全存储");
}

LoginPageState::LoginPageState(LoginPageDependencies deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

void LoginPageState::start() {
  const QPointer<LoginPageState> self(this);
  if (deps_.needsRepair) {
    async::spawnGuarded(
        [self, ask = deps_.needsRepair]() -> QCoro::Task<void> {
          bool answer = false;
          try {
            answer = co_await ask();
          } catch (...) {
            answer = false;  // the host could not answer: no repair offered
          }
          if (!self || !self->shown() || self->needsRepair_) co_return;
          self->needsRepair_ = answer;
          emit self->changed();
        },
        "LoginPage.needsRepair");
  }
  setSiteCodeText(deps_.siteCode ? deps_.siteCode() : QString());
}

void LoginPageState::setSiteCodeText(const QString& text) {
  if (siteCodeText_ == text) return;
  siteCodeText_ = text;
  emit changed();
}

void LoginPageState::siteCodeChanged(const QString& code) {
  if (!shown() || !siteCodeText_.trimmed().isEmpty()) return;
  const QString trimmed = code.trimmed();
  if (!trimmed.isEmpty()) setSiteCodeText(trimmed);
}

void LoginPageState::openWebLogin() {
  if (shown() && deps_.pushWebLogin) deps_.pushWebLogin();
}

QCoro::Task<void> LoginPageState::openQrLogin() {
  if (qrDialogOpen_) co_return;
  qrDialogOpen_ = true;
  const QPointer<LoginPageState> self(this);
  std::exception_ptr failure;
  try {
    co_await deps_.showQrLogin();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) self->qrDialogOpen_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> LoginPageState::openRegister() {
  const QString url = deps_.browserRegisterUrl ? deps_.browserRegisterUrl() : QString();
  if (deps_.isTV) {
    if (shown()) co_await deps_.showQrLink(url);
    co_return;
  }
  const QUrl address(url, QUrl::StrictMode);
  try {
    if (!co_await deps_.canOpenExternalUrl(address)) co_return;
    co_await deps_.openExternalUrl(address);
  } catch (const services::ExternalUrlRefusedError&) {
    // Only the scheme: the address comes from the remote configuration.
    shell::AppLogger::logInfo(QStringLiteral("LOGIN"),
                              QStringLiteral("cannot open an address of scheme \"%1\"").arg(address.scheme()));
  }
}

QCoro::Task<void> LoginPageState::confirmSiteCode() {
  const l10n::Messages m;
  const QString code = siteCodeText_.trimmed();
  if (code.isEmpty()) {
    if (deps_.showMessage) deps_.showMessage(m.siteCodeEmpty());
    co_return;
  }
  confirmingSiteCode_ = true;
  emit changed();
  const QPointer<LoginPageState> self(this);
  const auto hasConnectionFailure = deps_.hasConnectionFailure;
  const auto showMessage = deps_.showMessage;
  const bool accepted = co_await deps_.setSiteCode(code);
  if (!self || !self->shown()) co_return;
  confirmingSiteCode_ = false;
  emit changed();
  if (accepted) {
    if (deps_.clearFocus) deps_.clearFocus();
    openWebLogin();
    co_return;
  }
  // Unreachable service: the page's notice already says so.
  if (!(hasConnectionFailure && hasConnectionFailure()) && showMessage) showMessage(m.siteCodeFailed());
}

QCoro::Task<void> LoginPageState::repairSecureStorage() {
  const QPointer<LoginPageState> self(this);
  const std::optional<bool> confirmed = co_await deps_.confirm(
      QStringLiteral("该操作会归档当前安全存储文件并删除对应钥匙串私钥。本地登录态和安全缓存会失效，之后需要重新登录。是否继续？"),
      kRepairTitle, l10n::Messages().reset());
  if (!self || !self->shown() || confirmed != true) co_return;
  repairing_ = true;
  emit changed();
  std::optional<bool> repaired;
  try {
    repaired = co_await deps_.guardedRepair();
  } catch (...) {
    repaired.reset();
  }
  if (!self) co_return;
  if (self->shown() && repaired == true) {
    needsRepair_ = false;
    if (deps_.showPageMessage) deps_.showPageMessage(QStringLiteral("安全存储已重置，请重新启动应用"));
  }
  repairing_ = false;
  emit changed();
}

}  // namespace qirvo::account
