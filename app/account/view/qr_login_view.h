#pragma once
// The computer's side of QR login: a dialog that asks the backend for a QR
// session, shows its code and polls every 2 s until a signed-in phone has
// approved it; the approval's token data then signs in like a login link.
// A newer session creation wins (generation), one poll at a time, a poll for
// a replaced token or a closed dialog changes nothing.
//
//   co_await showQrLoginDialog(context, container);   // completes when it closes
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/login_from_url_service.h"
#include "app/account/models/qr_login_models.h"
#include "app/services/api/api_client.h"
#include "app/state/async/timer_factory.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::account {

inline constexpr std::chrono::seconds kQrLoginPollInterval{2};

// The code and the content follow the logical width of the view.
struct QrLoginSizes {
  double codeSize = 0;
  double contentWidth = 0;
  bool operator==(const QrLoginSizes&) const = default;
};
QrLoginSizes qrLoginSizes(double viewWidth);

// The text for a login that did not succeed, its message on a second line.
QString loginFailureText(const LoginFromUrlResult& result, bool hasConnectionFailure);

struct QrLoginDependencies {
  std::function<QCoro::Task<services::ApiResponse<QrLoginSession>>()> createSession;
  std::function<QCoro::Task<services::ApiResponse<QrLoginPollResult>>(QString pollToken)> pollSession;
  std::function<QCoro::Task<LoginFromUrlResult>(LoginTokenData tokenData)> login;
  std::function<bool()> hasConnectionFailure;
  std::shared_ptr<async::TimerFactory> timers;

  // The app's: the requests with the API base URL read before each, the login
  // service, the remote configuration's state, the views' timers.
  static QrLoginDependencies of(state::ProviderContainer& container);
};

class QrLoginViewState : public ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(bool creating READ creating NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(bool expired READ expired NOTIFY changed)
  Q_PROPERTY(QString qrCodeText READ qrCodeTextOrEmpty NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString expiredHint READ expiredHint CONSTANT)

 public:
  explicit QrLoginViewState(QrLoginDependencies deps, QObject* parent = nullptr);
  ~QrLoginViewState() override;

  // The creation step: the first session.
  void start();
  QCoro::Task<void> createSession(bool refresh = false);
  void startPolling();
  QCoro::Task<void> pollOnce();
  QCoro::Task<void> finishWithTokenData(QrLoginPollResult result);
  QString statusText() const;

  // The dialog has closed: the timer goes and late replies change nothing.
  void dispose();
  bool mounted() const { return !disposed_ && !closed(); }

  bool creating() const { return creating_; }
  bool refreshing() const { return refreshing_; }
  bool polling() const { return polling_; }
  bool loginInProgress() const { return loginInProgress_; }
  bool expired() const { return status_ == QrLoginSessionStatus::expired; }
  QrLoginSessionStatus status() const { return status_; }
  int generation() const { return generation_; }
  const std::optional<QString>& qrCodeText() const { return qrCodeText_; }
  QString qrCodeTextOrEmpty() const { return qrCodeText_.value_or(QString()); }
  const std::optional<QString>& pollToken() const { return pollToken_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  bool pollTimerRunning() const { return pollTimer_ != nullptr; }
  QString expiredHint() const;

  Q_INVOKABLE double codeSize(double viewWidth) const { return qrLoginSizes(viewWidth).codeSize; }
  Q_INVOKABLE double contentWidth(double viewWidth) const { return qrLoginSizes(viewWidth).contentWidth; }

 signals:
  void changed();

 private:
  void cancelPollTimer();
  void update();

  QrLoginDependencies deps_;
  std::unique_ptr<async::Timer> pollTimer_;
  bool creating_ = true;
  bool refreshing_ = false;
  bool polling_ = false;
  bool loginInProgress_ = false;
  std::optional<QString> qrCodeText_;
  std::optional<QString> pollToken_;
  std::optional<QString> errorText_;
  std::optional<QString> resolvedUserMaskedEmail_;
  QrLoginSessionStatus status_ = QrLoginSessionStatus::pending;
  int generation_ = 0;
  bool disposed_ = false;
  bool actionsExpired_ = false;
  bool actionsRefreshing_ = false;
  bool actionsBuilt_ = false;
};

// Shows the dialog (a tap outside closes it) and completes once it is closed.
QCoro::Task<void> showQrLoginDialog(ui::ViewContextPtr context, QrLoginDependencies deps);

}  // namespace qirvo::account
