/*
 * Turns the app's init state and the stored session into the one view the window shows, and into
 * the text, bar and error of the start-up screen. attach() listens to the app state, and each
 * change goes through applyState(): while init is unfinished it feeds the step display, afterwards
 * it listens to the auth state. Both paths end in updateView(), which picks the view and signals a
 * change. The buttons spawn the coroutines that hold busy around a new run of the initializer. A
 * coroutine that touches the model after a wait copies alive_ first, because the model may be
 * destroyed meanwhile.
 */
#include "app/shell/ui/startup_gate.h"

#include <QPointer>

#include "app/account/session/auth_state_notifier.h"
#include "app/l10n/message_lookup.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/shell/init/app_initializer.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/registry_network.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/navigation/nav_attached.h"

namespace qirvo::shell {

using state::StartupStep;

namespace {

struct StepRow {
  StartupStep step;
  const char* key;
  const char* english;
  double progress;
};

// The progress values also rank the steps: StartupStepDisplay compares them to decide whether a
// step moves the bar, so changing a number can change which steps are shown. The first row doubles
// as the fallback of rowOf() and has to stay on top.
constexpr StepRow kSteps[] = {
    {StartupStep::initializing, "startupInitializing", "Initializing...", 0.10},
    {StartupStep::recoveringDns, "startupRecoveringDns", "Recovering macOS DNS...", 0.20},
    {StartupStep::syncingData, "startupSyncingData", "Syncing data...", 0.30},
    {StartupStep::loadingConfig, "startupLoadingConfig", "Loading configuration...", 0.45},
    {StartupStep::requestingPermission, "startupRequestingPermission", "Requesting admin permission...", 0.55},
    {StartupStep::connectingCore, "startupConnectingCore", "Connecting to core service...", 0.65},
    {StartupStep::initializingCore, "startupInitializingCore", "Initializing core service...", 0.80},
    {StartupStep::preparingApp, "startupPreparingApp", "Preparing app...", 0.90},
    {StartupStep::completed, "startupCompleted", "Loading complete", 1.00},
};

const StepRow& rowOf(StartupStep step) {
  for (const StepRow& row : kSteps)
    if (row.step == step) return row;
  // A step without a row shows as initializing at 0.10 instead of failing.
  return kSteps[0];
}

// The match is case-sensitive, so a caller with lower-case needles has to pass lower-cased text.
// The needles are read as UTF-8 because some of them are Chinese.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
  for (const char* needle : needles)
    if (text.contains(QString::fromUtf8(needle))) return true;
  return false;
}

QString valueName(StartupStep step) { return QString::fromLatin1(enums::enumName(step)); }

}  // namespace

double startupStepProgress(StartupStep step) { return rowOf(step).progress; }

QString startupStepText(StartupStep step) {
  const StepRow& row = rowOf(step);
  return l10n::lookupMessage(QString::fromUtf8(row.english), QString::fromLatin1(row.key));
}

// Chinese phrases are looked for in the error as it came, English ones in its lower-cased copy.
// The missing-file group is tested first, so a text with both "no such file" and "access is
// denied" gets the missing-file advice. An error that matches neither group has no hint.
QString startupErrorHint(const QString& error) {
  const QString lower = error.toLower();
  if (containsAny(error, {"系统找不到指定的文件", "系统找不到指定的路径", "找不到文件"}) ||
      containsAny(lower, {"cannot find the file specified", "cannot find the path specified", "no such file"}))
    return l10n::lookupMessage(
        QStringLiteral("Recommended fix: QirvoVPNCore.exe may have been quarantined or removed by antivirus "
                       "software. Restore and allow it in Windows Security or your antivirus software, then "
                       "extract or reinstall the app again."),
        QStringLiteral("startupCoreMissingFileSuggestion"));
  if (containsAny(error, {"病毒", "潜在的垃圾软件", "拒绝访问"}) ||
      containsAny(lower, {"virus", "potentially unwanted software", "access is denied", "permission denied",
                          "blocked by security software"}))
    return l10n::lookupMessage(
        QStringLiteral("Recommended fix: restore and allow QirvoVPNCore.exe in Windows Security or your antivirus "
                       "software, then restart the app. If the file was quarantined, extract or reinstall the app "
                       "again."),
        QStringLiteral("startupCoreSecurityBlockedSuggestion"));
  return {};
}

// This depends on the exact wording of the error. If the text that reports the failed recovery is
// reworded, this phrase has to change with it, or dnsActions() turns false.
bool startupErrorOffersDnsActions(const QString& error) {
  return error.contains(QString::fromUtf8("macOS DNS 残留恢复失败"));
}

// With initializingCore (0.80) shown, a requestingPermission (0.55) leaves the bar alone and sets
// the notice. A connectingCore (0.65) after it changes neither, and preparingApp (0.90) then moves
// the bar and clears the notice.
void StartupStepDisplay::onStepChanged(StartupStep next) {
  // Compared with the last step given, not the one shown, so a permission request that repeats is
  // not logged again.
  if (next == given_) return;
  given_ = next;
  const double pNew = startupStepProgress(next);
  const double pShown = startupStepProgress(shown_);
  if (next == StartupStep::requestingPermission && pNew < pShown) {
    AppLogger::logInfo(QStringLiteral("STARTUP_STEP"), QStringLiteral("render notice -> ") + valueName(next));
    notice_ = StartupStep::requestingPermission;
    return;
  }
  // Equality counts too: when the step already shown is given again after a permission request,
  // the notice goes away though the bar stays and nothing is logged.
  if (pNew >= pShown) {
    if (next != shown_)
      AppLogger::logInfo(QStringLiteral("STARTUP_STEP"), QStringLiteral("render step -> ") + valueName(next));
    shown_ = next;
    notice_.reset();
  }
}

StartupGateView startupGateView(bool isInit, const state::AsyncValue<account::AuthState>& auth) {
  if (!isInit) return StartupGateView::screen;
  // Loading is only for a session about which nothing is known yet. A reload that still carries an
  // old value or error falls through, so a page already shown is not replaced by the spinner.
  if (auth.isLoading() && !auth.hasValue() && !auth.hasError()) return StartupGateView::loading;
  // A settled error leads to the login page even if an older value is still there. While a reload
  // runs, an old error counts only without a value; with one, the session below decides.
  if (auth.hasError() && (auth.kind() == state::AsyncValue<account::AuthState>::Kind::error || !auth.hasValue()))
    return StartupGateView::login;
  const account::AuthState* session = auth.valueOrNull();
  return session && session->appToken ? StartupGateView::home : StartupGateView::login;
}

StartupGateModel::StartupGateModel(QObject* parent) : QObject(parent) {}

// Waiting coroutines share this flag and read it before they touch the model again.
StartupGateModel::~StartupGateModel() { *alive_ = false; }

// Without a provider scope around it the model stays unattached: the view remains Screen and
// retry() returns at once.
void StartupGateModel::componentComplete() {
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container());
}

// The container is kept as a plain pointer and has to outlive its use here. It is set before the
// listen, since applyState() reaches the auth state through it.
void StartupGateModel::attach(state::ProviderContainer& container) {
  container_ = &container;
  subscriptions_.clear();
  using Selection = std::tuple<bool, state::InitPhase, std::optional<std::string>>;
  subscriptions_.push_back(container.listen(
      state::runtimeAppStateProvider.select(
          [](const state::AppState& s) { return Selection{s.isInit, s.initPhase, s.startupErrorMessage}; }),
      [this](const Selection*, const Selection& next) {
        applyState(std::get<0>(next), std::get<1>(next), std::get<2>(next));
      },
      state::ListenOptions::immediately()));
}

void StartupGateModel::applyState(bool isInit, state::InitPhase phase, const std::optional<std::string>& error) {
  isInit_ = isInit;
  if (!isInit) {
    // Back to the screen (also after the gate let the app through): a fresh
    // screen starts at the step it is given.
    authSubscription_.close();
    const StartupStep step = state::startupStepOf(phase);
    // view_ still holds the view from before this change, because updateView() runs last. Coming
    // back from Home with a first step at 0.10 needs a new display: the old one, perhaps at 1.00,
    // would refuse to move back.
    if (display_ && view_ == Screen)
      display_->onStepChanged(step);
    else
      display_.emplace(step);
    error_ = error ? QString::fromStdString(*error) : QString();
    emit screenChanged();
  } else if (!authSubscription_.active()) {
    // Opened once per finished init; the active() test keeps later app state changes from
    // listening again. The callback ignores its arguments because updateView() reads the provider
    // itself, so both ways into it judge the same value.
    authSubscription_ = container_->listen(
        account::authStateProvider,
        [this](const state::AsyncValue<account::AuthState>*, const state::AsyncValue<account::AuthState>&) {
          updateView();
        },
        state::ListenOptions::immediately());
  }
  updateView();
}

// Until init is done the auth state is not read at all and the view is Screen. viewChanged is
// emitted only for a real change, so calling this often costs the page nothing.
void StartupGateModel::updateView() {
  View next = Screen;
  if (isInit_ && container_) {
    switch (startupGateView(true, container_->read(account::authStateProvider))) {
      case StartupGateView::screen: next = Screen; break;
      case StartupGateView::loading: next = Loading; break;
      case StartupGateView::login: next = Login; break;
      case StartupGateView::home: next = Home; break;
    }
  }
  if (next != view_) {
    view_ = next;
    emit viewChanged();
  }
  // Stays behind the emit: moved ahead of it, the gate would let the badge go before the handlers
  // of viewChanged had run.
  watchUpdateBadge();
}

void StartupGateModel::watchUpdateBadge() {
  // The badge is auto-dispose and only the home page's navigation watches it:
  // one set before that page shows (the initializer's update check, a login
  // page that stays up) would be dropped. The gate holds it until the home
  // page, built by now, has taken it over.
  if (!container_ || view_ == Home) {
    badgeWatch_.close();
    return;
  }
  // The callback is empty because the subscription itself is what counts. This runs on each view
  // update, hence the test for one already open.
  if (!badgeWatch_.active())
    badgeWatch_ = container_->listen(state::showUpdateBadgeProvider, [](const bool*, const bool&) {});
}

QString StartupGateModel::stepText() const { return startupStepText(shownStep()); }
double StartupGateModel::progress() const { return startupStepProgress(shownStep()); }
// Before the first app state arrives there is no display, and the screen reads initializing at
// 0.10.
StartupStep StartupGateModel::shownStep() const { return display_ ? display_->shown() : StartupStep::initializing; }

QString StartupGateModel::noticeText() const {
  return display_ && display_->notice() ? startupStepText(*display_->notice()) : QString();
}

void StartupGateModel::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

// A context given through setViewContext() wins over the one found from the object. The result can
// be null, which runSkipStep() checks before it asks.
ui::ViewContextPtr StartupGateModel::context() {
  if (context_) return context_;
  return ui::viewContextOf(this);
}

// The local pointer keeps the initializer alive for the whole run. No member is read after the
// wait, so no alive check is needed here.
QCoro::Task<void> StartupGateModel::retry() {
  if (!container_) co_return;
  const std::shared_ptr<AppInitializer> initializer = container_->read(appInitializerProvider);
  auto running = initializer->run(context());
  co_await running;
}

QCoro::Task<void> StartupGateModel::skipDnsRecoveryAndRetry() {
  if (!container_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  if (const std::shared_ptr<network::MacosDnsManager> dns = container_->read(network::macosDnsManagerProvider)) {
    async::Future<void> skipping = dns->skipPendingRestores();
    // The manager logs its own failure; the initializer runs all the same.
    skipping.markHandled();
    try {
      // Waited for so that the initializer does not start while the restores are still being
      // skipped. Without a DNS manager the run starts right away.
      co_await skipping;
    } catch (...) {
    }
  }
  // The flag is tested before container_, which is a member and may be gone after the wait.
  if (!*alive || !container_) co_return;
  const std::shared_ptr<AppInitializer> initializer = container_->read(appInitializerProvider);
  auto running = initializer->run(context());
  co_await running;
}

QCoro::Task<void> StartupGateModel::runRetryStep() {
  const std::shared_ptr<bool> alive = alive_;
  setBusy(true);
  std::exception_ptr failure;
  try {
    auto retrying = retry();
    co_await retrying;
  } catch (...) {
    // Kept rather than thrown on at once, so that busy is reset after a failure as well; the
    // rethrow below then passes it to the caller.
    failure = std::current_exception();
  }
  if (*alive) setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

// Asks first and touches neither the DNS restores nor busy until the user confirms. Without a
// context to show the dialog on, it ends with nothing done.
QCoro::Task<void> StartupGateModel::runSkipStep() {
  const std::shared_ptr<bool> alive = alive_;
  const ui::ViewContextPtr dialogContext = context();
  if (!dialogContext) co_return;
  auto model = ui::makeDialogModel<ui::AppDialogModel>(
      ui::AppDialogModel::Fields{.title = QString::fromUtf8("跳过 DNS 恢复")});
  // The actions are stored in the model, so they take a plain pointer; an owning one would let the
  // model keep itself alive. The local model stays in this coroutine's frame until after the
  // answer, which keeps the pointer valid while the dialog waits.
  ui::AppDialogModel* m = model.get();
  model->setActions({
      {.label = QString::fromUtf8("取消"), .onPressed = [m] { m->close(false); }, .role = ui::DialogActionRole::Cancel},
      {.label = QString::fromUtf8("确定跳过"), .onPressed = [m] { m->close(true); },
       .role = ui::DialogActionRole::Primary},
  });
  QVariantMap properties;
  properties.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(model.get()));
  properties.insert(QStringLiteral("message"),
                    QString::fromUtf8("系统 DNS 仍会停在接管地址（223.5.5.5），可能影响域名解析。\n确定跳过恢复并继续启动吗？"));
  auto asking = ui::showAppDialog(*dialogContext, ui::DialogContent{ui::DialogKey::message, properties});
  const std::optional<QVariant> answer = co_await asking;
  // Only an explicit true goes on. A dialog that ends without an answer, or with an invalid or
  // false one, counts as a cancel.
  if (!answer || !answer->isValid() || !answer->toBool()) co_return;
  if (!*alive) co_return;
  setBusy(true);
  std::exception_ptr failure;
  try {
    auto skipping = skipDnsRecoveryAndRetry();
    co_await skipping;
  } catch (...) {
    failure = std::current_exception();
  }
  if (*alive) setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

// Both buttons test the same busy_, so a running retry also holds off a skip. The QPointer covers
// the time until the spawned step starts; from there on runRetryStep() relies on its copy of
// alive_.
void StartupGateModel::retryStep() {
  if (busy_) return;
  QPointer<StartupGateModel> self = this;
  async::spawnGuarded([self]() -> QCoro::Task<> {
    if (self) {
      auto step = self->runRetryStep();
      co_await step;
    }
  }, "startup retry");
}

void StartupGateModel::skipStep() {
  if (busy_) return;
  QPointer<StartupGateModel> self = this;
  async::spawnGuarded([self]() -> QCoro::Task<> {
    if (self) {
      auto step = self->runSkipStep();
      co_await step;
    }
  }, "startup skip");
}

}  // namespace qirvo::shell
