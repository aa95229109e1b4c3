/*
 * Takes the app down in a fixed order: config saved, machine proxy cleared, DNS restored, VPN
 * stopped, core destroyed, then the quit. run() is the frame around it: it arms the watchdog,
 * awaits runSteps, logs a summary and awaits the quit. The steps go through runCleanupStep, which
 * turns a throw into an entry in the shared `failed` list, so a later step still runs. If the
 * steps outlast the watchdog, watchdogFired kills the core and starts the quit itself while the
 * hung step is still suspended.
 */
#include "app/core/control/exit_sequence.h"

#include <stdexcept>

#include "app/core/controller/core_controller.h"
#include "app/core/executor/core_executor.h"
#include "app/core/process/stdio_process_core_base.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/stack_trace.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"

namespace qirvo::core {

using state::runtimeAppStateProvider;

namespace {

const QString kExitTag = QStringLiteral("EXIT");

void exitInfo(const QString& message) { shell::appLogger().tagInfo(kExitTag, message); }
void exitWarn(const QString& message) { shell::appLogger().tagWarn(kExitTag, message); }

QString dnsList(const QStringList& list, const QString& none) {
  return list.isEmpty() ? none : list.join(QStringLiteral(", "));
}

std::string dnsNotRestored(const std::optional<network::MacDnsRestoreFailure>& failure) {
  if (!failure) return "DNS not restored";
  QString text = QStringLiteral("DNS of ") + failure->serviceName + QStringLiteral(" not restored: it is ") +
                 dnsList(failure->currentDns, QStringLiteral("unreadable")) + QStringLiteral(", not ") +
                 dnsList(failure->targetDns, QStringLiteral("automatic"));
  if (failure->error && !failure->error->isEmpty()) text += QStringLiteral("; ") + *failure->error;
  if (failure->exitCode) text += QStringLiteral(" (exit code ") + QString::number(*failure->exitCode) + QLatin1Char(')');
  return text.toStdString();
}

}  // namespace

ExitSequence::ExitSequence(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {}

ExitSequence::~ExitSequence() { lifetime_.end(); }

QCoro::Task<> ExitSequence::run() {
  // exchange sets the flag and yields its old value, so a second call, even while the first is
  // suspended, returns at once and does not wait for the cleanup.
  if (std::exchange(started_, true)) co_return;
  const auto self = lifetime_.token();
  // The core's end from here on is the user's doing, not a loss to recover.
  container_.readNotifier(runtimeAppStateProvider)->setUserDisconnected(true);
  std::shared_ptr<async::TimerFactory> timers = container_.read(shell::containerTimersProvider);
  // Armed before the first step, because any of them may hang. The limit covers the steps
  // together, not each one.
  watchdog_ = timers->singleShot(kWatchdog, [this] { watchdogFired(); });
  const shell::System system = this->system();

  std::vector<QString> failed;
  // What a step throws is caught in runCleanupStep, so this holds only what is thrown between the
  // steps, such as a failed read of the core controller. It is rethrown after the quit, so the
  // error does not keep the app from ending.
  std::exception_ptr escaped;
  try {
    co_await runSteps(failed);
  } catch (...) {
    escaped = std::current_exception();
  }
  // The object may be gone after the wait; from here on its members are used again.
  if (!self) co_return;
  if (!escaped) {
    if (failed.empty())
      exitInfo(QStringLiteral("Cleanup completed"));
    else
      exitWarn(QStringLiteral("Cleanup completed with failed steps: ") + QStringList(failed.begin(), failed.end()).join(QStringLiteral(", ")));
  }
  watchdog_.reset();
  co_await system.quit();
  if (escaped) std::rethrow_exception(escaped);
}

QCoro::Task<> ExitSequence::runSteps(std::vector<QString>& failed) {
  // The closure holds the captures its coroutine reads while suspended. runCleanupStep takes the
  // function by value, so a copy lives in that coroutine's frame until the step has ended.
  std::function<QCoro::Task<void>()> flush = [this]() -> QCoro::Task<void> {
    auto store = container_.readNotifier(state::configStoreProvider);
    co_await store->save();
  };
  co_await runCleanupStep(failed, flush, QStringLiteral("flush config"), QStringLiteral("Flushing config..."));

  std::function<QCoro::Task<void>()> proxy = [this]() -> QCoro::Task<void> {
    // Only a throw puts the step in the failed list; with no function set it passes with nothing
    // done.
    if (deps_.stopSystemProxy) co_await deps_.stopSystemProxy();
  };
  co_await runCleanupStep(failed, proxy, QStringLiteral("stop system proxy"), QStringLiteral("Stopping system proxy..."));

  std::function<QCoro::Task<void>()> dns = [this]() -> QCoro::Task<void> {
    std::shared_ptr<network::MacosDnsManager> manager = container_.read(network::macosDnsManagerProvider);
    if (!manager) co_return;
    auto restored = manager->restoreAll();
    co_await restored;
    // The manager's queue keeps a failed restore to itself; what the services
    // have now decides whether the step did its work.
    if (co_await manager->hasPendingRestore()) throw std::runtime_error(dnsNotRestored(manager->lastRestoreFailure()));
  };
  co_await runCleanupStep(failed, dns, QStringLiteral("restore macOS DNS"), QStringLiteral("Restoring DNS..."));

  std::function<QCoro::Task<void>()> vpn = [this]() -> QCoro::Task<void> {
    // Read when the step runs, not when the closure is built, so a VPN that stopped during the
    // earlier steps is not stopped again.
    if (!container_.read(state::isStartProvider)) co_return;
    std::shared_ptr<VpnLifecycle> lifecycle = container_.read(vpnLifecycleProvider);
    co_await lifecycle->handleStop();
  };
  co_await runCleanupStep(failed, vpn, QStringLiteral("stop VPN"), QStringLiteral("Stopping VPN..."));

  exitInfo(QStringLiteral("Shutting down core..."));
  // Held by shared pointer, so the controller outlives the destroy operation. A throw here is
  // outside any step and reaches run() as `escaped`.
  std::shared_ptr<CoreController> controller = container_.read(coreControllerProvider);
  std::function<QCoro::Task<void>()> destroy = [this, controller]() { return destroyCore(controller); };
  co_await runCleanupStep(failed, destroy, QStringLiteral("destroy core"), std::nullopt);
}

QCoro::Task<> ExitSequence::destroyCore(std::shared_ptr<CoreController> controller) {
  auto body = [controller](int, ExecutorHandle&) -> QCoro::Task<void> {
    // Raised before the shutdown, so a setupConfig success still on its way no longer matches the
    // epoch it noted.
    controller->bumpEpoch();
    if (auto* process = dynamic_cast<StdioProcessCoreBase*>(&controller->coreClient()))
      co_await process->shutdownWithBudget();
    else
      co_await controller->shutdown();
  };
  co_await deps_.executor->run(QStringLiteral("destroy"), body, true);
}

QCoro::Task<> ExitSequence::runCleanupStep(std::vector<QString>& failed, std::function<QCoro::Task<void>()> action,
                                           QString name, std::optional<QString> label) {
  if (label) exitInfo(*label);
  try {
    co_await action();
  } catch (...) {
    failed.push_back(name);
    exitWarn(QStringLiteral("Cleanup step failed (") + name + QStringLiteral("): ") +
             shell::describeErrorForLog(std::current_exception()));
    exitWarn(shell::currentStackTrace());
  }
}

void ExitSequence::watchdogFired() {
  exitWarn(QStringLiteral("Cleanup timeout, forcing exit"));
  // A failed kill is only logged, because the quit below has to start in any case. This runs in a
  // timer callback, which cannot await, so the quit is spawned.
  try {
    forceKillCore(*container_.read(coreControllerProvider));
  } catch (...) {
    exitWarn(QStringLiteral("Force kill failed: ") + shell::describeErrorForLog(std::current_exception()));
  }
  async::spawnGuarded(system().quit(), "AppController.exitWatchdog");
}

void forceKillCore(CoreController& controller) {
  // The pointer cast gives null for a client that is not a stdio process, and the call then does
  // nothing.
  if (auto* process = dynamic_cast<StdioProcessCoreBase*>(&controller.coreClient())) process->forceKill();
}

}  // namespace qirvo::core
