/*
 * Runs the computer's side of a QR login as one dialog model: it creates a session, polls it on a
 * timer and turns an approval into a sign-in. showQrLoginDialog builds the model, starts it and
 * disposes it once the dialog has closed. createSession stores the code and the poll token and
 * starts the timer; pollOnce hands an approved or consumed reply to finishWithTokenData.
 * generation_ and pollToken_ tie a reply to the session it was asked for, and mounted() drops what
 * arrives after closing.
 */
#include "app/account/view/qr_login_view.h"

#include <QPointer>
#include <QVariantMap>

#include "app/account/qr_login_requests.h"
#include "app/l10n/messages.h"
#include "app/services/api/api_providers.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/registry/registry_services.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/messages/app_message_overlay_state.h"

namespace qirvo::account {

namespace {

const QString kTag = QStringLiteral("QR_LOGIN");
constexpr double kWideView = 640;

std::optional<QString> text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return QString::fromStdString(*value);
}

}  // namespace

// The limit itself counts as wide: 640 gives a code of 220 in 320 of content, 639 gives 200 in
// 280.
QrLoginSizes qrLoginSizes(double viewWidth) {
  if (viewWidth >= kWideView) return {220, 320};
  return {200, 280};
}

// The connection flag matters only for siteCodeFailed, where it swaps the site-code text for the
// connection notice. With authFailed and the message "x" the result is the token error text, a
// line feed, then "x".
QString loginFailureText(const LoginFromUrlResult& result, bool hasConnectionFailure) {
  const l10n::Messages messages;
  QString out;
  switch (result.type) {
    case LoginFromUrlResultType::invalidToken: out = messages.loginFailedParseError(); break;
    case LoginFromUrlResultType::siteCodeFailed:
      out = hasConnectionFailure ? messages.remoteConfigConnectionFailedNotice() : messages.siteCodeFailed();
      break;
    case LoginFromUrlResultType::authFailed: out = messages.loginFailedTokenError(); break;
    default: out = messages.loginFailed(); break;
  }
  if (result.message) out += QLatin1Char('\n') + *result.message;
  return out;
}

QrLoginDependencies QrLoginDependencies::of(state::ProviderContainer& container) {
  // The closures below keep this raw pointer, so the container has to outlive the dependencies and
  // the requests they start.
  state::ProviderContainer* c = &container;
  const auto apiBaseUrl = [c] { return QString::fromStdString(c->read(services::siteEndpointsProvider).apiBaseUrl); };
  QrLoginDependencies deps;
  deps.createSession = [c, apiBaseUrl]() -> QCoro::Task<services::ApiResponse<QrLoginSession>> {
    // Held in the coroutine frame, the shared pointer keeps the client alive until the reply is
    // in.
    const std::shared_ptr<services::ApiClient> api = c->read(services::apiClientProvider);
    co_return co_await createQrSession(*api, apiBaseUrl());
  };
  deps.pollSession = [c, apiBaseUrl](QString token) -> QCoro::Task<services::ApiResponse<QrLoginPollResult>> {
    const std::shared_ptr<services::ApiClient> api = c->read(services::apiClientProvider);
    co_return co_await pollQrSession(*api, apiBaseUrl(), std::move(token));
  };
  deps.login = [c](LoginTokenData tokenData) -> QCoro::Task<LoginFromUrlResult> {
    const std::shared_ptr<LoginFromUrlService> service = c->read(loginFromUrlServiceProvider);
    co_return co_await service->loginWithTokenData(std::move(tokenData));
  };
  deps.hasConnectionFailure = [c] { return c->read(services::remoteConfigStateStoreProvider).hasConnectionFailure; };
  // Read once, here, while the closures above read their providers at each call.
  deps.timers = container.read(ui::uiTimerFactoryProvider);
  return deps;
}

QrLoginViewState::QrLoginViewState(QrLoginDependencies deps, QObject* parent)
    : ui::AppDialogModel(Fields{.title = l10n::Messages().qrLogin(), .width = qrLoginSizes(kWideView).contentWidth}, {},
                         parent),
      deps_(std::move(deps)) {
  // actionsBuilt_ is still false, so this first call installs the Close button.
  update();
}

// The timer's callback captures a bare this, so the timer must not outlive the object.
QrLoginViewState::~QrLoginViewState() { cancelPollTimer(); }

QString QrLoginViewState::expiredHint() const { return l10n::Messages().qrLoginExpiredRefreshHint(); }

void QrLoginViewState::start() { async::spawnGuarded(createSession(false), "QrLoginView.createSession"); }

void QrLoginViewState::cancelPollTimer() {
  if (pollTimer_) pollTimer_->cancel();
  pollTimer_.reset();
}

void QrLoginViewState::dispose() {
  disposed_ = true;
  cancelPollTimer();
}

// Going from pending to resolved only emits changed(); expiry also replaces the buttons, giving
// Refresh and Close.
void QrLoginViewState::update() {
  // The buttons change only with the expired state and the refresh.
  if (!actionsBuilt_ || actionsExpired_ != expired() || actionsRefreshing_ != refreshing_) {
    actionsBuilt_ = true;
    actionsExpired_ = expired();
    actionsRefreshing_ = refreshing_;
    std::vector<ui::DialogAction> actions;
    if (expired()) {
      std::function<void()> onRefresh;
      // During a refresh the button stays visible as busy but has no handler, so a second press
      // starts nothing.
      if (!refreshing_)
        onRefresh = [this] { async::spawnGuarded(createSession(true), "QrLoginView.createSession"); };
      actions.push_back({.label = l10n::Messages().refreshQrCode(),
                         .onPressed = std::move(onRefresh),
                         .role = ui::DialogActionRole::Secondary,
                         .icon = QStringLiteral("view-refresh"),
                       .busy = refreshing_});
    }
    actions.push_back({.label = l10n::Messages().close(),
                       .onPressed = [this] { close(QVariant()); },
                       .role = ui::DialogActionRole::Cancel});
    setActions(std::move(actions));
  }
  emit changed();
}

QCoro::Task<void> QrLoginViewState::createSession(bool refresh) {
  // Each creation takes a new number and compares it after its await. If a refresh raises
  // generation_ from 1 to 2, the late reply of run 1 is dropped.
  const int run = ++generation_;
  cancelPollTimer();
  if (mounted()) {
    creating_ = !refresh;
    refreshing_ = refresh;
    loginInProgress_ = false;
    errorText_.reset();
    resolvedUserMaskedEmail_.reset();
    // A refresh keeps the expired status until the new session arrives. The Refresh button
    // therefore stays in place, and after a failed refresh it can be pressed again.
    if (!refresh) status_ = QrLoginSessionStatus::pending;
    update();
  }
  const QPointer<QrLoginViewState> self(this);
  // The closure's captures live inside the std::function, not in the coroutine it starts. This
  // local copy keeps them valid if the dialog's state is destroyed during the await.
  const auto create = deps_.createSession;
  std::exception_ptr failure;
  try {
    const services::ApiResponse<QrLoginSession> reply = co_await create();
    // The pointer is tested first, since the members may be read only while the object exists.
    if (!self || !mounted() || generation_ != run) co_return;
    creating_ = false;
    refreshing_ = false;
    if (!reply.success || !reply.data) {
      // A reply without a message still says that the login failed.
      const QString msg = QString::fromStdString(reply.msg);
      errorText_ = msg.trimmed().isEmpty() ? l10n::Messages().loginFailed() : msg;
      update();
      co_return;
    }
    status_ = QrLoginSessionStatus::pending;
    qrCodeText_ = QString::fromStdString(reply.data->qrCodeText);
    pollToken_ = QString::fromStdString(reply.data->pollToken);
    update();
    startPolling();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  shell::AppLogger::logError(kTag, QStringLiteral("创建二维码登录会话失败: ") + shell::describeErrorForLog(failure));
  // A creation overtaken by a newer one, or by closing, is logged but leaves the displayed state
  // alone.
  if (self && mounted() && generation_ == run) {
    creating_ = false;
    refreshing_ = false;
    errorText_ = l10n::Messages().loginFailed();
    update();
  }
}

void QrLoginViewState::startPolling() {
  cancelPollTimer();
  pollTimer_ = deps_.timers->repeating(std::chrono::duration_cast<std::chrono::milliseconds>(kQrLoginPollInterval),
                                       [this] { async::spawnGuarded(pollOnce(), "QrLoginView.pollOnce"); });
}

QCoro::Task<void> QrLoginViewState::pollOnce() {
  const int run = generation_;
  // A tick that finds a poll still waiting is skipped, not queued: with one every 2 s, a reply
  // that takes 5 s costs the ticks in between.
  if (polling_ || !pollToken_ || loginInProgress_) co_return;
  polling_ = true;
  // Copied because a new session can replace pollToken_ during the await; the comparison below
  // then rejects this reply.
  const QString token = *pollToken_;
  const QPointer<QrLoginViewState> self(this);
  const auto poll = deps_.pollSession;
  std::exception_ptr failure;
  try {
    const services::ApiResponse<QrLoginPollResult> reply = co_await poll(token);
    // An unsuccessful reply is passed over without an error text. The timer keeps running, so a
    // later tick asks again.
    if (self && mounted() && generation_ == run && pollToken_ == token && reply.success && reply.data) {
      switch (reply.data->status) {
        case QrLoginSessionStatus::pending: break;
        case QrLoginSessionStatus::resolved:
          status_ = QrLoginSessionStatus::resolved;
          resolvedUserMaskedEmail_ = text(reply.data->resolvedUserMaskedEmail);
          update();
          break;
        case QrLoginSessionStatus::approved:
        case QrLoginSessionStatus::consumed:
          // Awaited inside the poll, so polling_ stays set for the whole sign-in.
          co_await finishWithTokenData(*reply.data);
          break;
        case QrLoginSessionStatus::rejected:
        case QrLoginSessionStatus::expired:
          // Both statuses end the session, so polling stops. Expiry brings up the Refresh button,
          // a rejection leaves only Close.
          cancelPollTimer();
          status_ = reply.data->status;
          update();
          break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the rethrow; otherwise one failed request would make every later tick return at
  // the guard.
  if (self) polling_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> QrLoginViewState::finishWithTokenData(QrLoginPollResult result) {
  cancelPollTimer();
  status_ = result.status;
  // An approval without token data cannot sign in: it ends with the error text and the timer
  // stopped.
  if (!result.tokenData) {
    errorText_ = l10n::Messages().loginFailed();
    update();
    co_return;
  }
  loginInProgress_ = true;
  errorText_.reset();
  update();
  const QPointer<QrLoginViewState> self(this);
  const auto login = deps_.login;
  const auto hasConnectionFailure = deps_.hasConnectionFailure;
  const LoginFromUrlResult outcome = co_await login(*result.tokenData);
  if (!self || !mounted()) co_return;
  // loginInProgress_ stays true here, so the text goes on saying that the login is under way until
  // the dialog closes.
  if (outcome.type == LoginFromUrlResultType::success) co_return;  // the login-success callback closes the dialog
  loginInProgress_ = false;
  // A superseded login gets no error text.
  if (outcome.type != LoginFromUrlResultType::superseded)
    errorText_ = loginFailureText(outcome, hasConnectionFailure && hasConnectionFailure());
  update();
}

QString QrLoginViewState::statusText() const {
  const l10n::Messages messages;
  // An error outranks the status: after a failed refresh the status is still expired, but the
  // failure is what the user reads.
  if (errorText_) return *errorText_;
  if (loginInProgress_) return messages.loggingIn();
  switch (status_) {
    case QrLoginSessionStatus::pending: return messages.qrLoginPendingHint();
    case QrLoginSessionStatus::resolved:
      if (resolvedUserMaskedEmail_ && !resolvedUserMaskedEmail_->isEmpty())
        return messages.qrLoginResolvedHint(*resolvedUserMaskedEmail_);
      return messages.qrLoginResolvedHintFallback();
    case QrLoginSessionStatus::approved:
    case QrLoginSessionStatus::consumed: return messages.loggingIn();
    case QrLoginSessionStatus::rejected: return messages.qrLoginRejected();
    case QrLoginSessionStatus::expired: return messages.qrLoginExpired();
  }
  return QString();
}

QCoro::Task<void> showQrLoginDialog(ui::ViewContextPtr context, QrLoginDependencies deps) {
  if (!context) co_return;
  // The dialog's content receives only the raw pointer, so this shared pointer must stay in the
  // frame until the dialog has closed.
  const std::shared_ptr<QrLoginViewState> state = ui::makeDialogModel<QrLoginViewState>(std::move(deps));
  state->start();
  ui::DialogContent content{ui::DialogKey::qrLogin,
                            QVariantMap{{QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(state.get())}}};
  auto shown = ui::showAppDialog(*context, content, ui::DialogRoute{});
  co_await shown;
  state->dispose();
}

}  // namespace qirvo::account
