#pragma once
// The login page's state: the site-code field and its late filling, the
// site-code check, the QR dialog (one at a time), "Register now", and the
// repair of the host's secure store. After every await it acts only while
// the page is shown.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qirvo::account {

struct LoginPageDependencies {
  std::function<QString()> siteCode;
  std::function<QString()> browserRegisterUrl;
  std::function<bool()> hasConnectionFailure;
  std::function<QCoro::Task<bool>()> needsRepair;
  // The repair under the guarded action (loading on, errors as a dialog):
  // the repair's answer, or none when it failed.
  std::function<QCoro::Task<std::optional<bool>>()> guardedRepair;
  // DialogPresenter.confirm; none: dismissed.
  std::function<QCoro::Task<std::optional<bool>>(QString message, QString title, QString confirmLabel)> confirm;
  std::function<void(const QString&)> showMessage;  // DialogPresenter.showMessage
  std::function<void(const QString&)> showPageMessage;  // showAppMessage on the page
  std::function<QCoro::Task<bool>(QString code)> setSiteCode;
  std::function<void()> pushWebLogin;
  std::function<QCoro::Task<void>()> showQrLogin;
  std::function<QCoro::Task<void>(QString url)> showQrLink;
  std::function<QCoro::Task<bool>(QUrl url)> canOpenExternalUrl;
  std::function<QCoro::Task<bool>(QUrl url)> openExternalUrl;  // throws for a refused scheme
  std::function<void()> clearFocus;
  bool isTV = false;
};

class LoginPageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString siteCodeText READ siteCodeText WRITE setSiteCodeText NOTIFY changed)
  Q_PROPERTY(bool showRepair READ showRepair NOTIFY changed)
  Q_PROPERTY(bool confirmingSiteCode READ confirmingSiteCode NOTIFY changed)
  Q_PROPERTY(bool repairing READ repairing NOTIFY changed)

 public:
  explicit LoginPageState(LoginPageDependencies deps, QObject* parent = nullptr);

  // The creation step: the repair question, the field from the stored code.
  void start();
  void dispose() { disposed_ = true; }
  bool shown() const { return !disposed_; }
  // A change of the stored site code: fills only a blank field.
  void siteCodeChanged(const QString& code);

  void openWebLogin();
  QCoro::Task<void> openQrLogin();
  QCoro::Task<void> openRegister();
  QCoro::Task<void> confirmSiteCode();
  QCoro::Task<void> repairSecureStorage();

  const QString& siteCodeText() const { return siteCodeText_; }
  void setSiteCodeText(const QString& text);
  // None while the answer is pending.
  const std::optional<bool>& needsRepair() const { return needsRepair_; }
  bool showRepair() const { return needsRepair_.value_or(false); }
  bool confirmingSiteCode() const { return confirmingSiteCode_; }
  bool repairing() const { return repairing_; }
  bool qrDialogOpen() const { return qrDialogOpen_; }

 signals:
  void changed();

 private:
  LoginPageDependencies deps_;
  QString siteCodeText_;
  std::optional<bool> needsRepair_;
  bool confirmingSiteCode_ = false;
  bool repairing_ = false;
  bool qrDialogOpen_ = false;
  bool disposed_ = false;
};

}  // namespace qirvo::account
