#pragma once
// The entry for every VPN start and stop request (the start button, the app
// control actions, the VPN-toggle link, the start on launch, the core
// recovery): checks that start-up has finished and the user is signed in,
// looks for conflicting network software, prepares the core and its
// configuration, and lets VpnLifecycle do the start or stop proper.
//
// The controller also answers for the jobs around the VPN, each in its own
// class: VpnRunState (the update tasks and the run-state refresh), VpnResume
// (the reconnect when the app comes back to the foreground),
// NetworkChangeRestart (the listener restart after a network change) and
// VpnStartNotices (the conflict notice and the start messages).
//
// A stop meets a start only in VpnOperationGuard::runExclusive and through
// the tickets: it never waits for a start that is still preparing the core,
// it cancels it.
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/lifetime_token.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/core/vpn/task_scheduler.h"
#include "app/core/vpn/vpn_network_change.h"
#include "app/core/vpn/vpn_operation_guard.h"
#include "app/core/vpn/vpn_resume.h"
#include "app/core/vpn/vpn_run_state.h"
#include "app/core/vpn/vpn_start_notices.h"
#include "app/network/connectivity/connection_kind.h"
#include "app/state/models/app_state.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::account {
class AuthService;
}
namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async
namespace qirvo::config {
class ConfigApplyService;
}
namespace qirvo::shell {
class Debouncer;
}
namespace qirvo::state {
class ProviderContainer;
class RuntimeAppState;
class StartupHealthCheck;
}  // namespace qirvo::state
namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::core {

class CoreExecutor;
class VpnCore;
class VpnLifecycle;

struct VpnControllerLimits {
  std::chrono::milliseconds appInitTimeout{8000};
  std::chrono::milliseconds snapshotTimeout{8000};
};

class VpnController {
 public:
  struct Dependencies {
    VpnCore* core = nullptr;  // the lifecycle service's and the controller's steps
    VpnLifecycle* lifecycle = nullptr;
    TaskScheduler* scheduler = nullptr;
    state::StartupHealthCheck* healthCheck = nullptr;
    config::ConfigApplyService* configApply = nullptr;
    account::AuthService* auth = nullptr;
    std::shared_ptr<ui::DialogPresenter> presenter;
    CoreExecutor* executor = nullptr;
    async::TimerFactory* timers = nullptr;
    shell::Debouncer* debouncer = nullptr;  // the keyed debouncer of the apply after a start
  };
  using Limits = VpnControllerLimits;

  VpnController(state::ProviderContainer& container, Dependencies deps, Limits limits = {});
  ~VpnController();
  VpnController(const VpnController&) = delete;
  VpnController& operator=(const VpnController&) = delete;

  // on: requestStart with the apply after the start; off: stop.
  QCoro::Task<> setRunning(ui::ViewContextPtr context, bool on);
  // The start sequence; an error of the start body reaches the caller.
  QCoro::Task<> requestStart(bool applyConfigAfterStart, ui::ViewContextPtr context);
  QCoro::Task<> stop();
  // True once AppState.isInit holds; false after the time-out.
  QCoro::Task<bool> waitForAppInit();
  // The core ready, its configuration applied, the user still signed in.
  QCoro::Task<bool> prepareCoreForStart(ui::ViewContextPtr context);
  // Restarts the VPN after the core came back.
  QCoro::Task<bool> recoverVpnAfterReconnect(bool stopFirst, bool restore);
  void onCoreLost();
  // The outcome never blocks a start.
  QCoro::Task<> checkNetworkConflicts() { return notices_.checkNetworkConflicts(); }
  bool isServiceMode() const;
  bool isHealthy() { return runState_.isHealthy(); }

  // The run state (VpnRunState).
  std::vector<TaskScheduler::Task> updateTasks() { return runState_.updateTasks(); }
  void scheduleUpdateTasks(std::vector<TaskScheduler::Task> tasks) { runState_.scheduleUpdateTasks(std::move(tasks)); }
  // The update tasks stopped, a scheduled network-change restart dropped.
  void stopUpdateTasks() { runState_.stopUpdateTasks(); }
  QCoro::Task<> refreshRunState(bool applyTasks, bool resetTraffic = false) {
    return runState_.refreshRunState(applyTasks, resetTraffic);
  }
  QCoro::Task<> applyPhaseTasks(state::VpnPhase phase) { return runState_.applyPhaseTasks(phase); }
  QCoro::Task<std::optional<state::VpnPhase>> syncPlatformState(bool resetTraffic, bool stopTasks = false) {
    return runState_.syncPlatformState(resetTraffic, stopTasks);
  }
  QCoro::Task<std::optional<PlatformVpnSnapshot>> fetchPlatformSnapshot() { return runState_.fetchPlatformSnapshot(); }
  // The core's counters reset without waiting, the samples emptied, the total zero.
  void resetTraffic() { runState_.resetTraffic(); }

  // The return to the foreground (VpnResume).
  QCoro::Task<> onAppResumed() { return resume_.onAppResumed(); }
  QCoro::Task<> reconnectOnResume() { return resume_.reconnectOnResume(); }

  VpnOperationGuard& guard() { return guard_; }
  VpnLifecycle& lifecycle() const { return *deps_.lifecycle; }

  // The listener restart after a network change (NetworkChangeRestart).
  void onConnectivityChanged(const network::ConnectionKinds& kinds) { networkRestart_.onConnectivityChanged(kinds); }
  QCoro::Task<> restartAfterNetworkChange(network::ConnectionKinds kinds) {
    return networkRestart_.restartAfterNetworkChange(std::move(kinds));
  }
  const NetworkChangeRestart& networkRestart() const { return networkRestart_; }

 private:
  QCoro::Task<std::optional<VpnStartResult>> startBody(int ticket, ui::ViewContextPtr context);
  state::RuntimeAppState& runtime() const;
  state::AppState appState() const;

  state::ProviderContainer& container_;
  Dependencies deps_;
  Limits limits_;
  VpnOperationGuard guard_;
  VpnStartNotices notices_;
  VpnRunState runState_;
  NetworkChangeRestart networkRestart_;
  VpnResume resume_;
  LifetimeAnchor<VpnController> lifetime_{*this};
};

}  // namespace qirvo::core
