#pragma once
// The login page's state: the site-code field and its late filling, the
// site-code check, the QR dialog (one at a time), "Register now", and the
// repair of the host's secure store. After every await it acts only while
// the page is shown.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/provider/provider_container.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {
class Navigator;
}

namespace qirvo::account {

// Where the login page pushes the embedded web login.
inline constexpr const char* kWebLoginPageUrl = "qrc:/Qirvo/Account/qml/WebLoginPage.qml";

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
  std::function<QCoro::Task<void>()> showSiteCodeInfo;
  bool isTV = false;

  // The app's: the stored site code and register address read at each use,
  // the host's secure store, the guarded repair, the dialogs of the page's
  // context and the web login pushed on `navigator()` (the page's nearest
  // navigator; the root's when it has none). `clearFocus` is left to the view.
  static LoginPageDependencies of(state::ProviderContainer& container, ui::ViewContextPtr context,
                                  std::function<ui::Navigator*()> navigator = {});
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
  QCoro::Task<void> showSiteCodeInfo();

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

// The login page's view model: the page's state over the app's dependencies,
// and what the page follows live (the layout flag, the configuration
// service's notice, the loading flag, the stored site code). Created by the
// page's QML, it starts at creation and is disposed with the page.
//
//   LoginPageModel { id: login; onClearFocusRequested: page.forceActiveFocus() }
class LoginPageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString siteCodeText READ siteCodeText WRITE setSiteCodeText NOTIFY changed)
  Q_PROPERTY(bool showSiteCodeInput READ showSiteCodeInput NOTIFY changed)
  Q_PROPERTY(bool hasConnectionFailure READ hasConnectionFailure NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool tv READ tv NOTIFY changed)
  Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)
  Q_PROPERTY(bool showRepair READ showRepair NOTIFY changed)
  Q_PROPERTY(bool repairing READ repairing NOTIFY changed)
  Q_PROPERTY(bool confirmingSiteCode READ confirmingSiteCode NOTIFY changed)
  Q_PROPERTY(bool qrDialogOpen READ qrDialogOpen NOTIFY changed)

 public:
  explicit LoginPageModel(QObject* parent = nullptr);
  ~LoginPageModel() override;
  void classBegin() override {}
  void componentComplete() override;

  // Starts over a container and the page's context directly (tests); the
  // dependencies of the app, changed by `adjust` when given.
  void attach(state::ProviderContainer& container, ui::ViewContextPtr context,
              std::function<void(LoginPageDependencies&)> adjust = {});
  // Tests of the view change the app's dependencies of every page made while set.
  static void setAdjustForTesting(std::function<void(LoginPageDependencies&)> adjust);

  QString siteCodeText() const { return state_ ? state_->siteCodeText() : QString(); }
  void setSiteCodeText(const QString& text);
  bool showSiteCodeInput() const { return showSiteCodeInput_; }
  bool hasConnectionFailure() const { return hasConnectionFailure_; }
  bool loading() const { return loading_; }
  bool tv() const { return tv_; }
  QString versionLabel() const { return versionLabel_; }
  bool showRepair() const { return state_ && state_->showRepair(); }
  bool repairing() const { return state_ && state_->repairing(); }
  bool confirmingSiteCode() const { return state_ && state_->confirmingSiteCode(); }
  bool qrDialogOpen() const { return state_ && state_->qrDialogOpen(); }
  LoginPageState* state() const { return state_.get(); }

  Q_INVOKABLE void openWebLogin();
  Q_INVOKABLE void openQrLogin();
  Q_INVOKABLE void openRegister();
  Q_INVOKABLE void confirmSiteCode();
  Q_INVOKABLE void showSiteCodeInfo();
  Q_INVOKABLE void repairSecureStorage();

 signals:
  void changed();
  // The accepted site code: the page's focus scope gives up the field's focus.
  void clearFocusRequested();

 private:
  std::unique_ptr<LoginPageState> state_;
  bool showSiteCodeInput_ = false;
  bool hasConnectionFailure_ = false;
  bool loading_ = false;
  bool tv_ = false;
  QString versionLabel_;
  std::vector<state::ProviderSubscription> subscriptions_;
};

}  // namespace qirvo::account
