/*
 * Brings the core from an executable to a running, initialised process and publishes its status in
 * the runtime state. preload() settles privileges and then calls startCore(); setupCore()
 * initialises the process once it answers. prepareCore() and silentReconnect() chain these steps
 * while holding the set-up flag, and connect() and reconnectIfDisconnected() run them through the
 * executor. A method that still needs the service after an await tests its lifetime token first,
 * so a run that outlives the service stops without writing more state.
 */
#include "app/core/lifecycle/core_lifecycle_service.h"

#include <stdexcept>

#include "app/core/executor/core_executor.h"
#include "app/core/install/admin_permission_service.h"
#include "app/core/lifecycle/lifecycle_seams.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/providers/core_setup_state.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/async/when_all.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {
namespace {

const QString kTag = QStringLiteral("CORE");

// A null context counts as not mounted: silentReconnect() sets up with nullptr, so a failure there
// opens no dialog.
bool isMounted(const ui::ViewContextPtr& context) { return context && context->mounted(); }

// Releases one set-up hold when it leaves scope, whatever the path.
class SetupHold {
 public:
  explicit SetupHold(std::function<void()> end) : end_(std::move(end)) {}
  ~SetupHold() { release(); }
  SetupHold(const SetupHold&) = delete;
  SetupHold& operator=(const SetupHold&) = delete;
  // end_ is emptied before it is called, so a second release(), the destructor's included, does
  // nothing.
  void release() {
    if (end_) std::exchange(end_, {})();
  }

 private:
  std::function<void()> end_;
};

}  // namespace

const CorePreloadResult& CorePreloadResult::ok() {
  static const CorePreloadResult value;
  return value;
}

CorePreloadResult CorePreloadResult::failed(QString message) {
  return CorePreloadResult{PreloadStatus::failed, std::move(message)};
}

// A missing message prints as null, which keeps it apart from an empty one: failed(QString()) ends
// in "message: )".
QString CorePreloadResult::toString() const {
  return QStringLiteral("CorePreloadResult(status: ") + QString::fromStdString(enums::enumText(status)) +
         QStringLiteral(", message: ") + (message ? *message : QStringLiteral("null")) + QStringLiteral(")");
}

const CoreSetupResult& CoreSetupResult::ok() {
  static const CoreSetupResult value;
  return value;
}

CoreSetupResult CoreSetupResult::failed(CoreInitFailure failure) {
  return CoreSetupResult{SetupStatus::failed, std::move(failure)};
}

QString CoreSetupResult::toString() const {
  return QStringLiteral("CoreSetupResult(status: ") + QString::fromStdString(enums::enumText(status)) +
         QStringLiteral(", failure: ") + (failure ? failure->describe() : QStringLiteral("null")) +
         QStringLiteral(")");
}

CoreLifecycleService::CoreLifecycleService(state::ProviderContainer& container, CoreController& controller,
                                           CoreExecutor& executor, Collaborators collaborators)
    : container_(container), controller_(controller), executor_(executor), collaborators_(std::move(collaborators)) {}

CoreLifecycleService::~CoreLifecycleService() { lifetime_.end(); }

// Status and error text are written as a pair: nullopt clears an earlier error, so it cannot
// outlast the status it explained.
void CoreLifecycleService::setCoreStatus(state::CoreStatus status, std::optional<QString> startupError) {
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  runtime->setCoreStatus(status);
  runtime->setStartupErrorMessage(startupError ? std::optional<std::string>(startupError->toStdString())
                                               : std::nullopt);
}

// The callers are coroutines, so the exception is stored in their task and reaches whoever awaits
// it; preload() does not catch it.
AdminPermissionService& CoreLifecycleService::installationService() const {
  if (!collaborators_.admin) throw std::logic_error("the core lifecycle has no installation service");
  return *collaborators_.admin;
}

void CoreLifecycleService::beginSetup() { container_.readNotifier(coreSetupInProgressProvider)->begin(); }

void CoreLifecycleService::endSetup() { container_.readNotifier(coreSetupInProgressProvider)->end(); }

// The result says whether to continue, not whether the privileges exist. With TUN wanted and
// authorization failing, force = false refreshes the proxy mode and returns true, while force =
// true returns false and makes preload() fail.
QCoro::Task<bool> CoreLifecycleService::ensureAdminPermission(bool force) {
  // This exit comes before installationService(), so a service without an admin collaborator can
  // still start the core while TUN is off.
  if (!force && !container_.read(state::clashConfigPatchProvider).tun.enable) co_return true;
  const auto self = lifetime_.token();
  AdminPermissionService& admin = installationService();
  const bool installed = co_await admin.installCoreCopy();
  const bool owned = co_await admin.hasAdminOwnership();
  if (!self) co_return false;
  auto& log = shell::appLogger();
  // Ownership alone is not enough here: when installCoreCopy() returned true, the authorization
  // below still runs.
  if (owned && !installed) {
    log.tagInfo(kTag, QStringLiteral("Already has admin permission, skip authorization"));
    co_return true;
  }
  if (!container_.read(state::runtimeAppStateProvider).isInit) {
    container_.readNotifier(state::runtimeAppStateProvider)->setInitPhase(state::InitPhase::requestingPermission);
  }
  const AuthorizeCode code = co_await admin.ensureAuthorized();
  if (!self) co_return false;
  // A code other than error is not taken as success; ownership is asked again and decides.
  if (code == AuthorizeCode::error) {
    log.tagInfo(kTag, QStringLiteral("管理员权限获取失败，后续配置应用会覆写为无 TUN"));
  } else if (co_await admin.hasAdminOwnership()) {
    log.tagInfo(kTag, code == AuthorizeCode::none ? QStringLiteral("已有管理员权限，无需授权")
                                                  : QStringLiteral("管理员权限获取成功"));
    co_return true;
  } else {
    log.tagInfo(kTag, QStringLiteral("授权流程结束后仍未获得管理员权限，后续配置应用会覆写为无 TUN"));
  }
  if (!self) co_return false;
  if (!force && collaborators_.proxyMode) co_await collaborators_.proxyMode->refresh();
  co_return !force;
}

QCoro::Task<CorePreloadResult> CoreLifecycleService::preload(bool waitMinimum, bool force) {
  const auto self = lifetime_.token();
  const bool ok = co_await ensureAdminPermission(force);
  if (!self) co_return CorePreloadResult::failed(QStringLiteral("core lifecycle disposed"));
  // Only a forced call gets this far. An unforced one receives false only when the service has
  // gone, which the check above has already handled.
  if (!ok) {
    const QString message = QString::fromUtf8(kForcedPermissionFailure);
    setCoreStatus(state::CoreStatus::disconnected, message);
    co_return CorePreloadResult::failed(message);
  }
  setCoreStatus(state::CoreStatus::connecting, std::nullopt);
  co_return co_await startCore(waitMinimum);
}

// The controller can fail in two ways, by throwing or by answering with a non-empty text. Both end
// as disconnected with the reason published; an empty text means the core started.
QCoro::Task<CorePreloadResult> CoreLifecycleService::startCore(bool waitMinimum) {
  const auto self = lifetime_.token();
  std::exception_ptr error;
  QString text;
  try {
    std::vector<QCoro::Task<QString>> steps;
    // This task must stay first, because texts.front() below is read as the controller's answer;
    // the timer's text is always empty.
    steps.push_back(controller_.preload());
    // With the minimum of 300 ms, a start that takes 120 ms is held until 300, while one that
    // takes 900 ms is not delayed further.
    if (waitMinimum && !container_.read(state::runtimeAppStateProvider).isService && collaborators_.timers) {
      // The minimum runs beside the start, not after it.
      steps.push_back([](async::TimerFactory& timers) -> QCoro::Task<QString> {
        // The timers arrive as a parameter, not a capture: the lambda object is destroyed while
        // this coroutine is still suspended, and a capture would go with it.
        co_await async::sleepFor(timers, kPreloadMinimum);
        co_return QString();
      }(*collaborators_.timers));
    }
    auto both = async::whenAll(std::move(steps));
    const auto texts = co_await std::move(both);
    text = texts.front();
  } catch (...) {
    // The exception is kept for later so that the lifetime check comes before container_ is
    // touched, on the failing path as well.
    error = std::current_exception();
  }
  if (!self) co_return CorePreloadResult::failed(QStringLiteral("core lifecycle disposed"));
  if (error) {
    const QString message = shell::describeErrorForLog(error);
    shell::appLogger().tagError(kTag, QStringLiteral("Core preload failed: ") + shell::SensitiveValue(message).toString());
    setCoreStatus(state::CoreStatus::disconnected, message);
    co_return CorePreloadResult::failed(message);
  }
  if (!text.isEmpty()) {
    setCoreStatus(state::CoreStatus::disconnected, text);
    co_return CorePreloadResult::failed(text);
  }
  // Only the status needs writing, since preload() cleared the startup error when it set
  // connecting.
  container_.readNotifier(state::runtimeAppStateProvider)->setCoreStatus(state::CoreStatus::connected);
  co_return CorePreloadResult::ok();
}

// A core that is already initialised skips init() and goes straight to the DNS step. Failure
// publishes disconnected; success leaves the status as it was.
QCoro::Task<CoreSetupResult> CoreLifecycleService::setupCore(ui::ViewContextPtr context) {
  const auto self = lifetime_.token();
  const bool initialised = co_await controller_.getIsInit();
  if (!self) co_return CoreSetupResult::failed({CoreInitFailureKind::core, QStringLiteral("core lifecycle disposed")});
  if (!initialised) {
    const int version = static_cast<int>(container_.read(state::runtimeAppStateProvider).version);
    const CoreInitResult result = co_await controller_.init(version);
    if (!self) co_return CoreSetupResult::failed({CoreInitFailureKind::core, QStringLiteral("core lifecycle disposed")});
    if (result.failure) {
      const CoreInitFailure failure = *result.failure;
      setCoreStatus(state::CoreStatus::disconnected, coreInitFailureText(failure));
      // The dialog is spawned, not awaited: its task ends only when the user closes it, and
      // waiting would keep the set-up flag raised until then.
      if (failure.kind == CoreInitFailureKind::geo && isMounted(context) && collaborators_.errorDialog) {
        async::spawnGuarded(collaborators_.errorDialog->showCoreErrorDialog(context, failure.message,
                                                                            coreInitFailureMessage(failure)),
                            "showCoreErrorDialog");
      }
      co_return CoreSetupResult::failed(failure);
    }
  }
  // No member is used after this await, so no token check follows it.
  if (DnsReconciler* dns = collaborators_.dnsManager ? collaborators_.dnsManager() : nullptr) co_await dns->reconcile();
  co_return CoreSetupResult::ok();
}

QCoro::Task<bool> CoreLifecycleService::setupCoreOk(ui::ViewContextPtr context) {
  auto setup = setupCore(std::move(context));
  const CoreSetupResult result = co_await std::move(setup);
  co_return result.isOk();
}

QCoro::Task<SilentReconnectOutcome> CoreLifecycleService::silentReconnect() {
  // Any status but disconnected counts as recovered, connecting included, so a start already under
  // way is not doubled.
  if (container_.read(state::runtimeAppStateProvider).coreStatus != state::CoreStatus::disconnected) {
    co_return SilentReconnectOutcome::recovered;
  }
  const auto self = lifetime_.token();
  shell::appLogger().tagInfo(kTag, QStringLiteral("Silent reconnect: core is disconnected, attempting recovery..."));
  beginSetup();
  // Built right after beginSetup() so that each return below ends the set-up exactly once. The
  // token keeps endSetup() from reaching container_ through a destroyed service.
  SetupHold hold([this, self] {
    if (self) endSetup();
  });
  const CorePreloadResult preloaded = co_await preload(false, false);
  if (!self) co_return SilentReconnectOutcome::failed;
  if (!preloaded.isOk()) {
    shell::appLogger().tagError(kTag, QStringLiteral("Silent reconnect failed at preload: ") + preloaded.message.value_or(QString()));
    co_return SilentReconnectOutcome::failed;
  }
  auto setup = setupCore(nullptr);
  const CoreSetupResult setUp = co_await std::move(setup);
  if (!self) co_return SilentReconnectOutcome::failed;
  if (!setUp.isOk()) co_return SilentReconnectOutcome::failed;
  // Cleared only after both steps succeeded; a failed attempt leaves the flag as it was.
  container_.readNotifier(state::runtimeAppStateProvider)->setUserDisconnected(false);
  shell::appLogger().tagInfo(kTag, QStringLiteral("Silent reconnect succeeded"));
  co_return SilentReconnectOutcome::recovered;
}

QCoro::Task<SilentReconnectOutcome> CoreLifecycleService::reconnectIfDisconnected() {
  if (container_.read(state::runtimeAppStateProvider).coreStatus != state::CoreStatus::disconnected) {
    co_return SilentReconnectOutcome::recovered;
  }
  // silentReconnect() tests the status again, because it can change between the check above and
  // the moment the operation runs.
  auto run = executor_.run(QStringLiteral("reconnect"), [this](int, ExecutorHandle&) { return silentReconnect(); });
  co_return co_await std::move(run);
}

QCoro::Task<bool> CoreLifecycleService::ensureCoreReady(ui::ViewContextPtr context, bool force) {
  // Both conditions must hold: with connected published but the controller not ready, preload()
  // runs again.
  if (container_.read(state::runtimeAppStateProvider).coreStatus == state::CoreStatus::connected &&
      controller_.isCoreReady()) {
    co_return true;
  }
  const auto self = lifetime_.token();
  const CorePreloadResult result = co_await preload(true, force);
  if (!self) co_return false;
  if (result.isOk()) co_return true;
  // Asked after the await because the view may have closed meanwhile; the reason is then still in
  // the startup error.
  if (isMounted(context)) {
    const QString message = result.message.value_or(QString());
    if (collaborators_.showAppMessage) collaborators_.showAppMessage(*context, message);
    else ui::showAppMessage(*context, message);
  }
  co_return false;
}

QCoro::Task<bool> CoreLifecycleService::prepareCore(ui::ViewContextPtr context, std::function<void()> onReady) {
  const auto self = lifetime_.token();
  beginSetup();
  SetupHold hold([this, self] {
    if (self) endSetup();
  });
  auto ready = ensureCoreReady(context, false);
  if (!co_await std::move(ready)) co_return false;
  if (!self) co_return false;
  // Called before set-up, so it has already run even when setupCoreOk() then returns false.
  if (onReady) onReady();
  auto setup = setupCoreOk(context);
  co_return co_await std::move(setup);
}

QCoro::Task<bool> CoreLifecycleService::connect(ui::ViewContextPtr context, std::function<void()> onReady) {
  auto run = executor_.run(QStringLiteral("connect"), [this, context = std::move(context), onReady = std::move(onReady)](
                                                          int, ExecutorHandle&) { return prepareCore(context, onReady); });
  co_return co_await std::move(run);
}

// After the first await only the admin reference and the logger are used, so no token is taken.
// The answer of installCoreCopy() is dropped: existing ownership is enough here, unlike in
// ensureAdminPermission().
QCoro::Task<bool> CoreLifecycleService::ensureTunPermission() {
  AdminPermissionService& admin = installationService();
  co_await admin.installCoreCopy();
  if (co_await admin.hasAdminOwnership()) co_return true;
  const AuthorizeCode code = co_await admin.ensureAuthorized();
  auto& log = shell::appLogger();
  if (code == AuthorizeCode::error) {
    log.tagInfo(kTag, QStringLiteral("TUN 运行时管理员权限获取失败"));
    co_return false;
  }
  if (co_await admin.hasAdminOwnership()) {
    log.tagInfo(kTag, QStringLiteral("TUN 运行时管理员权限获取成功"));
    co_return true;
  }
  log.tagInfo(kTag, QStringLiteral("TUN 运行时授权流程结束后仍未获得管理员权限"));
  co_return false;
}

QCoro::Task<> CoreLifecycleService::pollTraffic() {
  const auto self = lifetime_.token();
  const state::Traffic sample = co_await controller_.getTraffic();
  if (!self) co_return;
  container_.readNotifier(state::runtimeAppStateProvider)->addTraffic(sample);
  // Requested after the sample is stored, so if the service ends during this await the sample is
  // kept and the total stays unchanged.
  const state::Traffic total = co_await controller_.getTotalTraffic();
  if (!self) co_return;
  container_.readNotifier(state::runtimeAppStateProvider)->setTotalTraffic(total);
}

}  // namespace qirvo::core
