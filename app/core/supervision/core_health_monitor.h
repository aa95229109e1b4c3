#pragma once
// The periodic liveness probe of the core: one getIsInit with a 1 s limit,
// asked only while the core is meant to be up and nothing is setting it up.
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

#include "app/core/recovery/core_recovery_records.h"
#include "app/state/enums/enum_kit.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class CoreLivenessQuery;

QIRVO_ENUM(CoreLivenessStatus, alive, unreachable, skipped)

struct CoreLivenessResult {
  CoreLivenessStatus status = CoreLivenessStatus::skipped;
  CoreRuntimeSnapshot snapshot;
  QString message;
  bool noResponse = false;
  std::exception_ptr error;
  std::optional<QString> errorText;
  QString stackTrace;
};

class CoreHealthMonitor {
 public:
  static constexpr std::chrono::milliseconds kProbeTimeout{1000};

  // The container gives the runtime state and the set-up flag.
  CoreHealthMonitor(state::ProviderContainer& container, CoreLivenessQuery& liveness);

  CoreRuntimeSnapshot snapshot() const;
  QCoro::Task<CoreLivenessResult> probe();

 private:
  state::ProviderContainer& container_;
  CoreLivenessQuery& liveness_;
};

}  // namespace qirvo::core
