#pragma once
// The VPN service that some operating systems run on the app's behalf. macOS
// has none: platformVpnServiceProvider yields no service there, and every step
// of a start or stop that involves it is skipped.
#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/state/enums/core_enums.h"
#include "app/state/enums/core_outcome_enums.h"
#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::core {

using state::ServiceStartStatus;
using state::VpnPhase;
using state::VpnStartResult;

struct ServiceStartResult {
  ServiceStartStatus status = ServiceStartStatus::failed;
  std::optional<std::string> message;
  QIRVO_RECORD(ServiceStartResult, status, message)
};

struct PlatformVpnSnapshot {
  VpnPhase phase = VpnPhase::stopped;
  std::int64_t startedAtMs = 0;  // 0 when the platform gives none
  std::optional<ServiceStartStatus> status;
  std::optional<std::string> error;
  QIRVO_RECORD(PlatformVpnSnapshot, phase, startedAtMs, status, error)

  bool failed() const;
};

// The start result a failed platform status stands for; none for started and
// accepted.
std::optional<VpnStartResult> startResultOfStatus(ServiceStartStatus status);
// The reason logged when a start aborts on that status.
const char* abortReasonOfStatus(ServiceStartStatus status);

class PlatformVpnService {
 public:
  virtual ~PlatformVpnService() = default;
  virtual QCoro::Task<ServiceStartResult> start() = 0;
  virtual QCoro::Task<std::optional<PlatformVpnSnapshot>> snapshot() = 0;
  virtual QCoro::Task<std::optional<std::int64_t>> runningSince() = 0;
  virtual QCoro::Task<std::optional<bool>> stop() = 0;
};

// None on this platform.
extern const state::Provider<std::shared_ptr<PlatformVpnService>> platformVpnServiceProvider;

}  // namespace qirvo::core
