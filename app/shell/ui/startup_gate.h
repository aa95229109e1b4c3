// The window's only page: the start-up step screen while the app initializer
// runs, then a spinner while the stored session loads, the login page or the
// home page.
//
//   StartupGateModel { id: gate }          // in StartupGate.qml
//   gate.view === StartupGateModel.Home    // the home page may show
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/state/enums/shell_enums.h"
#include "app/state/provider/async_value.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::account {
struct AuthState;
}

namespace qirvo::shell {

// The bar's fraction of a step; it belongs to the step, not to the order the
// initializer reports phases in.
double startupStepProgress(state::StartupStep step);
QString startupStepText(state::StartupStep step);

// The advice under a start-up error, or an empty text.
QString startupErrorHint(const QString& error);
// Only the DNS recovery's own failure offers retry and skip.
bool startupErrorOffersDnsActions(const QString& error);

// What the screen shows of the steps it is given: the bar never moves back,
// and a late permission request only adds a notice.
class StartupStepDisplay {
 public:
  explicit StartupStepDisplay(state::StartupStep initial) : given_(initial), shown_(initial) {}
  // The screen was rebuilt with this step; logs what it renders.
  void onStepChanged(state::StartupStep next);
  state::StartupStep shown() const { return shown_; }
  std::optional<state::StartupStep> notice() const { return notice_; }
  bool permissionCard() const {
    return shown_ == state::StartupStep::requestingPermission || notice_ == state::StartupStep::requestingPermission;
  }

 private:
  state::StartupStep given_;
  state::StartupStep shown_;
  std::optional<state::StartupStep> notice_;
};

enum class StartupGateView { screen, loading, login, home };
StartupGateView startupGateView(bool isInit, const state::AsyncValue<account::AuthState>& auth);

class StartupGateModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(View view READ view NOTIFY viewChanged)
  Q_PROPERTY(QString stepText READ stepText NOTIFY screenChanged)
  Q_PROPERTY(double progress READ progress NOTIFY screenChanged)
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY screenChanged)
  Q_PROPERTY(bool permissionCard READ permissionCard NOTIFY screenChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY screenChanged)
  Q_PROPERTY(bool errorPanel READ errorPanel NOTIFY screenChanged)
  Q_PROPERTY(QString errorHint READ errorHint NOTIFY screenChanged)
  Q_PROPERTY(bool dnsActions READ dnsActions NOTIFY screenChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  enum View { Screen, Loading, Login, Home };
  Q_ENUM(View)

  explicit StartupGateModel(QObject* parent = nullptr);
  ~StartupGateModel() override;

  void classBegin() override {}
  void componentComplete() override;
  // Tests attach to a container and give the context themselves.
  void attach(state::ProviderContainer& container);
  void setViewContext(ui::ViewContextPtr context) { context_ = std::move(context); }

  View view() const { return view_; }
  QString stepText() const;
  double progress() const;
  QString noticeText() const;
  bool permissionCard() const { return display_ && display_->permissionCard(); }
  QString errorMessage() const { return error_; }
  bool errorPanel() const { return !error_.trimmed().isEmpty(); }
  QString errorHint() const { return startupErrorHint(error_); }
  bool dnsActions() const { return errorPanel() && startupErrorOffersDnsActions(error_); }
  bool busy() const { return busy_; }
  state::StartupStep shownStep() const;

  // The screen's buttons. Both run once at a time; busy shows while they run.
  Q_INVOKABLE void retryStep();
  Q_INVOKABLE void skipStep();
  // The gate's actions: the initializer again (a run in progress returns at
  // once); the DNS restores skipped first.
  QCoro::Task<void> retry();
  QCoro::Task<void> skipDnsRecoveryAndRetry();
  QCoro::Task<void> runRetryStep();
  QCoro::Task<void> runSkipStep();

 signals:
  void viewChanged();
  void screenChanged();
  void busyChanged();

 private:
  void applyState(bool isInit, state::InitPhase phase, const std::optional<std::string>& error);
  void updateView();
  void watchUpdateBadge();
  void setBusy(bool busy);
  ui::ViewContextPtr context();

  state::ProviderContainer* container_ = nullptr;
  ui::ViewContextPtr context_;
  std::vector<state::ProviderSubscription> subscriptions_;
  state::ProviderSubscription authSubscription_;
  state::ProviderSubscription badgeWatch_;
  bool isInit_ = false;
  View view_ = Screen;
  std::optional<StartupStepDisplay> display_;
  QString error_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::shell
