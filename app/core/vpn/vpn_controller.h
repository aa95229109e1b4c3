#pragma once
// The entry for every VPN start and stop request (the start button, the app
// control actions, the VPN-toggle link, the start on launch, the core
// recovery): checks that start-up has finished and the user is signed in,
// looks for conflicting network software, prepares the core and its
// configuration, and lets VpnLifecycle do the start or stop proper. It also
// keeps the run state in step with the VPN: the periodic update tasks, the
// refresh before every start and stop, and the reconnect when the app comes
// back to the foreground.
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
#include "app/core/vpn/vpn_operation_guard.h"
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
  QCoro::Task<> checkNetworkConflicts();
  bool isServiceMode() const;
  bool isHealthy();

  std::vector<TaskScheduler::Task> updateTasks();
  void scheduleUpdateTasks(std::vector<TaskScheduler::Task> tasks);
  void stopUpdateTasks();
  QCoro::Task<> refreshRunState(bool applyTasks, bool resetTraffic = false);
  QCoro::Task<> applyPhaseTasks(state::VpnPhase phase);
  QCoro::Task<std::optional<state::VpnPhase>> syncPlatformState(bool resetTraffic, bool stopTasks = false);
  QCoro::Task<std::optional<PlatformVpnSnapshot>> fetchPlatformSnapshot();
  // The core's counters reset without waiting, the samples emptied, the total zero.
  void resetTraffic();
  QCoro::Task<> onAppResumed();
  QCoro::Task<> reconnectOnResume();

  VpnOperationGuard& guard() { return guard_; }
  VpnLifecycle& lifecycle() const { return *deps_.lifecycle; }

  // The listener restart after a network change (vpn_network_change.cpp).
  void onConnectivityChanged(const network::ConnectionKinds& kinds);
  QCoro::Task<> restartAfterNetworkChange(network::ConnectionKinds kinds);

  // Owned by the restart after a network change.
  std::unique_ptr<async::Timer> restartDebounceTimer;
  std::optional<std::chrono::steady_clock::time_point> lastNetworkRestartAt;
  bool networkRestartRunning = false;

 private:
  QCoro::Task<std::optional<VpnStartResult>> startBody(int ticket, ui::ViewContextPtr context);
  void showStartMessage(const ui::ViewContextPtr& context, const QString& text);
  void stopAfterFailedSync(bool resetTraffic, bool stopTasks);
  QCoro::Task<> stopListenerIfConnected();
  state::RuntimeAppState& runtime() const;
  state::AppState appState() const;

  state::ProviderContainer& container_;
  Dependencies deps_;
  Limits limits_;
  VpnOperationGuard guard_;
  LifetimeAnchor<VpnController> lifetime_{*this};
};

}  // namespace qirvo::core
