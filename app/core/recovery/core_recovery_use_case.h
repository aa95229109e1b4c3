#pragma once
// Brings the core back after a loss: decides whether the loss still matters,
// reconnects the core silently, applies the configuration again and restores
// the VPN when it was meant to run. One recovery runs at a time, as the
// executor operation "recover" holding the set-up flag; losses reported
// meanwhile wait in a queue and are held against the state of their turn.
//
//   CoreRecoveryUseCase recovery(container, {.core = &vpnCore, .liveness = &query, ...});
//   CoreRecoveryResultPtr r = co_await recovery.recover(signal);
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

#include "app/core/lifetime_token.h"
#include "app/core/recovery/core_recovery_records.h"
#include "app/state/async/completer.h"

namespace qirvo::account {
class AuthService;
}
namespace qirvo::config {
class ConfigApplyService;
}
namespace qirvo::shell {
class CrashManager;
}
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class CoreExecutor;
class CoreLivenessQuery;
class VpnController;
class VpnCore;

// The VPN controls a recovery needs (VpnController's).
class RecoveryVpnControls {
 public:
  virtual ~RecoveryVpnControls() = default;
  // Update tasks stopped, VPN operations invalidated, phase stopped.
  virtual void onCoreLost() = 0;
  virtual QCoro::Task<bool> recoverVpnAfterReconnect(bool stopFirst, bool restore) = 0;
};

class VpnControllerRecoveryControls final : public RecoveryVpnControls {
 public:
  explicit VpnControllerRecoveryControls(VpnController& vpn) : vpn_(vpn) {}
  void onCoreLost() override;
  QCoro::Task<bool> recoverVpnAfterReconnect(bool stopFirst, bool restore) override;

 private:
  VpnController& vpn_;
};

// What the supervision hands its losses to.
class CoreLossRecovery {
 public:
  virtual ~CoreLossRecovery() = default;
  // Every caller while one recovery runs gets that recovery's result (or error).
  virtual QCoro::Task<CoreRecoveryResultPtr> recover(CoreLossSignal signal) = 0;
};

class CoreRecoveryUseCase final : public CoreLossRecovery {
 public:
  struct Dependencies {
    VpnCore* core = nullptr;                       // silentReconnect, shutdown
    CoreLivenessQuery* liveness = nullptr;         // getIsInitWithin
    RecoveryVpnControls* vpn = nullptr;
    config::ConfigApplyService* configApply = nullptr;
    account::AuthService* auth = nullptr;
    shell::CrashManager* crash = nullptr;
    CoreExecutor* executor = nullptr;
  };

  static constexpr std::chrono::milliseconds kQueuedRecheck{2000};

  // The container gives the runtime state and the set-up flag.
  CoreRecoveryUseCase(state::ProviderContainer& container, Dependencies deps);
  ~CoreRecoveryUseCase() override;
  CoreRecoveryUseCase(const CoreRecoveryUseCase&) = delete;
  CoreRecoveryUseCase& operator=(const CoreRecoveryUseCase&) = delete;

  QCoro::Task<CoreRecoveryResultPtr> recover(CoreLossSignal signal) override;

  bool isRecovering() const { return running_.has_value(); }
  std::size_t pendingCount() const { return queue_.size(); }

 private:
  QCoro::Task<> drive(async::Completer<CoreRecoveryResultPtr> done, CoreLossSignal signal, std::uint64_t id);
  QCoro::Task<CoreRecoveryResultPtr> runLoop(CoreLossSignal signal);
  QCoro::Task<std::optional<CoreLossSignal>> replayPending(CoreLossSignal previous);
  QCoro::Task<std::optional<CoreLossSignal>> revalidate(CoreLossSignal queued);
  QCoro::Task<CoreRecoveryResultPtr> attempt(CoreLossSignal signal);
  QCoro::Task<CoreRecoveryResultPtr> recoverConnectedLoss(CoreLossSignal signal);
  CoreRecoveryResultPtr handleNonConnectedCrash(const CoreLossSignal& signal);
  QCoro::Task<RecoveryStepResult> reconnectStep();
  QCoro::Task<RecoveryStepResult> applyConfigStep(bool restore);
  QCoro::Task<RecoveryStepResult> restoreVpnStep(bool restore);
  RecoveryStepResult checkRestoreGuards(bool restore);
  bool vpnStillActive(bool restore);
  QCoro::Task<> abort(bool restore);
  static CoreRecoveryResultPtr failedResult(const CoreLossSignal& signal, const QString& reason);

  state::AppState app() const;
  void clearRunning(std::uint64_t id);

  state::ProviderContainer& container_;
  Dependencies deps_;
  std::optional<async::Future<CoreRecoveryResultPtr>> running_;
  std::uint64_t runningId_ = 0;
  std::uint64_t nextId_ = 0;
  std::deque<CoreLossSignal> queue_;
  LifetimeAnchor<CoreRecoveryUseCase> lifetime_{*this};
};

}  // namespace qirvo::core
