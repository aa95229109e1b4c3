#include "app/account/login_callback_presenter.h"

#include "app/l10n/messages.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::account {

LoginCallbackPresenter::LoginCallbackPresenter(Dependencies deps)
    : deps_(std::make_shared<Dependencies>(std::move(deps))) {}

LoginCallbackPresenter::Feedback LoginCallbackPresenter::feedbackFor(const LoginFromUrlResult& result) const {
  const l10n::Messages texts;
  const auto dialog = [&](const QString& standard) {
    QString text = standard;
    if (result.message) text += QStringLiteral("\n") + *result.message;
    return Feedback{Feedback::Kind::dialog, texts.loginFailed(), text};
  };
  switch (result.type) {
    case LoginFromUrlResultType::siteCodeFailed: {
      const bool unreachable = deps_->configServiceUnreachable && deps_->configServiceUnreachable();
      return Feedback{Feedback::Kind::message, QString(),
                      unreachable ? texts.remoteConfigConnectionFailedNotice() : texts.siteCodeFailed()};
    }
    case LoginFromUrlResultType::invalidToken:
      return dialog(texts.loginFailedParseError());
    case LoginFromUrlResultType::authFailed:
      return dialog(texts.loginFailedTokenError());
    case LoginFromUrlResultType::success:
    case LoginFromUrlResultType::superseded:
      break;
  }
  return {};
}

QCoro::Task<LoginFromUrlResult> LoginCallbackPresenter::presentLoginFromUrl(QString link) {
  const std::shared_ptr<Dependencies> deps = deps_;
  const QString tag = QString::fromLatin1(kLoginLogTag);
  shell::AppLogger::logInfo(tag, QStringLiteral("收到登录回调 URL"));
  auto login = deps->loginService->loginFromUrl(link);
  const LoginFromUrlResult result = co_await std::move(login);
  if (result.type == LoginFromUrlResultType::superseded)
    shell::AppLogger::logInfo(tag, QStringLiteral("登录回调已被新的回调取代，跳过 UI 反馈"));
  const Feedback feedback = feedbackFor(result);
  if (feedback.kind == Feedback::Kind::message) {
    deps->presenter()->showMessage(feedback.text);
  } else if (feedback.kind == Feedback::Kind::dialog) {
    // Both buttons only close it; nobody waits for the answer.
    auto confirm = deps->presenter()->confirm(feedback.text, feedback.title, std::nullopt);
    async::spawnGuarded(std::move(confirm), "LoginCallbackPresenter.confirm");
  }
  co_return result;
}

const state::Provider<std::shared_ptr<LoginCallbackPresenter>> loginCallbackPresenterProvider{
    "loginCallbackPresenterProvider",
    [](state::Ref& ref) {
      state::Ref reader = ref;
      return std::make_shared<LoginCallbackPresenter>(LoginCallbackPresenter::Dependencies{
          .loginService = ref.read(loginFromUrlServiceProvider),
          .presenter = [reader] { return reader.read(ui::dialogPresenterProvider); },
          .configServiceUnreachable =
              [reader] { return reader.read(services::remoteConfigStateStoreProvider).hasConnectionFailure; }});
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::account
