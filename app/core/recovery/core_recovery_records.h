#pragma once
// The records of core loss recovery: what was seen when a loss was noticed,
// the loss itself, and how its recovery ended.
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include "app/state/enums/core_enums.h"
#include "app/state/enums/enum_kit.h"
#include "app/state/models/app_state.h"
#include "app/state/records/record.h"

namespace qirvo::core {

using state::CoreStatus;
using state::VpnPhase;

QIRVO_ENUM(CoreLossTrigger, crashEvent, periodicProbe)
QIRVO_ENUM(CoreRecoveryStatus, recovered, ignored, failed)
QIRVO_ENUM_NAMED(RecoveryStepStatus, "_RecoveryStepStatus", ok, failed)

struct CoreRuntimeSnapshot {
  CoreStatus coreStatus = CoreStatus::connecting;
  VpnPhase vpnPhase = VpnPhase::stopped;
  bool isInit = false;
  bool isUserDisconnected = false;
  bool coreSetupInProgress = false;
  QIRVO_RECORD(CoreRuntimeSnapshot, coreStatus, vpnPhase, isInit, isUserDisconnected, coreSetupInProgress)

  static CoreRuntimeSnapshot capture(const state::AppState& app, bool coreSetupInProgress);
  // Connected, initialised, not disconnected by the user, no set-up running:
  // the only state in which silence from the core counts as a loss.
  bool coreLooksHealthy() const;
  // "{coreStatus: connected, vpnPhase: running, isInit: true, isUserDisconnected: false, coreSetupInProgress: false}"
  QString toMapText() const;
};

struct CoreLossSignal {
  CoreLossTrigger trigger = CoreLossTrigger::crashEvent;
  QString message;
  CoreRuntimeSnapshot snapshot;  // taken when the loss was noticed
  std::exception_ptr error;      // the probe's error, if it failed with one
  std::optional<QString> errorText;
  QString stackTrace;

  CoreLossSignal withSnapshot(const CoreRuntimeSnapshot& other) const {
    CoreLossSignal copy = *this;
    copy.snapshot = other;
    return copy;
  }
};

struct CoreRecoveryResult {
  CoreRecoveryStatus status = CoreRecoveryStatus::failed;
  QString message;  // for the user
  std::optional<QString> detail;
  bool nonConnectedCrash = false;
  bool operator==(const CoreRecoveryResult&) const = default;
};

// Shared: two holders of the same pointer mean the same recovery.
using CoreRecoveryResultPtr = std::shared_ptr<const CoreRecoveryResult>;

struct RecoveryStepResult {
  RecoveryStepStatus status = RecoveryStepStatus::ok;
  std::optional<QString> message;  // none when ok

  static RecoveryStepResult ok() { return {}; }
  static RecoveryStepResult failed(QString message) { return {RecoveryStepStatus::failed, std::move(message)}; }
  bool isOk() const { return status == RecoveryStepStatus::ok; }
};

// What the user is told whenever the core was lost.
QString recoveryUserMessage();

// The user's text for a configuration run that threw during a recovery.
QString describeApplyFailure(const std::exception_ptr& error);

// "原始失联原因：\n<cause>" and, for a reason, "\n\n恢复失败原因：\n<reason>";
// trailing white space removed.
QString buildRecoveryFailureDetail(const QString& cause, const QString& reason);

}  // namespace qirvo::core
