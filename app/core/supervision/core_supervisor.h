#pragma once
// Watches the core for as long as the window lives: a liveness probe every
// 5 s, the core's crash events, both handed to recovery as losses; the core
// error alerts of failed recoveries and of core error lines, shown after the
// next frame, deferred while the application is in the background and
// dropped when the core turns out to be fine; the core log threshold and the
// live settings kept in step with the app's settings.
//
//   CoreSupervisor supervisor(container, {.dispatcher = &dispatcher, ...});   // starts
//   ...
//   supervisor.dispose();   // or its destruction
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/events/core_log_stream.h"
#include "app/core/lifetime_token.h"
#include "app/core/recovery/core_recovery_records.h"
#include "app/core/supervision/app_lifecycle.h"
#include "app/shell/window/system.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}
namespace qirvo::config {
class ConfigApplyService;
class CoreConfigApplier;
}
namespace qirvo::shell {
class CrashManager;
class Debouncer;
class FrameScheduler;
}
namespace qirvo::ui {
class AsyncActionRunner;
class NavigatorHandle;
class ViewContext;
}

namespace qirvo::core {

class CoreClient;
class CoreErrorDialogs;
class CoreHealthMonitor;
class CoreLivenessQuery;
class CoreLossRecovery;

class CoreSupervisor final : public CoreEventListener, public CoreAlertQueue, public AppLifecycleObserver {
 public:
  struct Dependencies {
    CoreEventDispatcher* dispatcher = nullptr;
    CoreClient* client = nullptr;               // what the loaded handler asks
    CoreLivenessQuery* liveness = nullptr;      // the deferred alert's recheck
    CoreHealthMonitor* health = nullptr;
    CoreLossRecovery* recovery = nullptr;
    shell::CrashManager* crash = nullptr;
    async::TimerFactory* timers = nullptr;      // health and fold timers
    shell::Debouncer* debouncer = nullptr;
    shell::FrameScheduler* frames = nullptr;
    AppLifecycle* lifecycle = nullptr;
    CoreErrorDialogs* dialogs = nullptr;
    CoreLogConflictReporter* conflictReporter = nullptr;  // none: no conflict notices
    config::CoreConfigApplier* applier = nullptr;
    std::shared_ptr<config::ConfigApplyService> applyService = nullptr;  // the DNS change's silent run
    std::shared_ptr<ui::AsyncActionRunner> guard = nullptr;
    std::function<shell::System()> system = {};  // throws while start-up has not made one
    std::function<QCoro::Task<>()> updateGroups = {};  // none: nothing is refreshed
    std::shared_ptr<ui::ViewContext> ownContext = nullptr;  // when the navigator has none
  };

  static constexpr std::chrono::milliseconds kHealthInterval{5000};
  static constexpr std::chrono::milliseconds kDeferredRecheck{1000};

  // Starts watching at once.
  CoreSupervisor(state::ProviderContainer& container, Dependencies deps);
  ~CoreSupervisor() override;
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  void dispose();

  // CoreEventListener
  bool isDisposed() const override { return disposed_; }
  void onLogEntry(const CoreLogEntry& entry) override;
  void onCrash(const QString& message) override;
  state::ProviderContainer& providers() override { return container_; }
  CoreClient& coreClient() override;
  QCoro::Task<> updateGroups() override;

  // AppLifecycleObserver
  void onAppLifecycleChanged(AppLifecycleState state) override;
  void onResumed();

  // CoreAlertQueue: builds nothing more, shows after the next frame.
  void queueAlert(const AlertRequest& alert) override;
  void showAlertAfterFrame(AlertRequest alert);
  QCoro::Task<> presentCoreErrorDialog(AlertRequest alert);
  QCoro::Task<bool> recheckDeferredDialog(AlertRequest alert);
  std::shared_ptr<ui::ViewContext> dialogContext() const;

  QCoro::Task<> onHealthTick();
  bool confirmLoss();
  QCoro::Task<> handleLoss(CoreLossSignal signal);
  void onCoreRecoveryResult(const CoreRecoveryResultPtr& result);

  bool probing() const { return probing_; }
  std::int64_t probeEpoch() const { return probeEpoch_; }
  const std::optional<AlertRequest>& pendingAlert() const { return pendingAlert_; }
  const CoreRecoveryResultPtr& lastRecoveryResult() const { return lastRecoveryResult_; }
  CoreLogStream& logStream() { return logStream_; }

 private:
  void start();
  void onUpdateParamsChanged();
  void onShutdownEpochChanged(std::int64_t epoch);
  void startHealthTimer();

  state::ProviderContainer& container_;
  Dependencies deps_;
  CoreLogStream logStream_;
  std::shared_ptr<ui::NavigatorHandle> navigator_;  // read once at start
  bool disposed_ = false;
  bool probing_ = false;
  std::int64_t probeEpoch_ = 0;
  CoreRecoveryResultPtr lastRecoveryResult_;
  std::optional<AlertRequest> pendingAlert_;
  std::unique_ptr<async::Timer> healthTimer_;
  state::ProviderSubscription needSetupSub_;
  state::ProviderSubscription updateParamsSub_;
  state::ProviderSubscription logLevelSub_;
  state::ProviderSubscription shutdownEpochSub_;
  LifetimeAnchor<CoreSupervisor> lifetime_{*this};
};

}  // namespace qirvo::core
