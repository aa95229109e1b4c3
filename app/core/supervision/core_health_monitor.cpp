/*
 * Takes a snapshot of the runtime state and, if that looks healthy, asks the core whether it is
 * initialized, turning the outcome into a CoreLivenessResult. Failures of the query come back as a
 * result too, so the caller reads status instead of catching them. The probe itself changes no
 * state and starts no recovery.
 */
#include "app/core/supervision/core_health_monitor.h"

#include "app/core/providers/core_setup_state.h"
#include "app/core/recovery/core_liveness_query.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {

namespace {
const QString kTag = QStringLiteral("CORE");
}

CoreHealthMonitor::CoreHealthMonitor(state::ProviderContainer& container, CoreLivenessQuery& liveness)
    : container_(container), liveness_(liveness) {}

CoreRuntimeSnapshot CoreHealthMonitor::snapshot() const {
  return CoreRuntimeSnapshot::capture(container_.read(state::runtimeAppStateProvider),
                                      container_.read(coreSetupInProgressProvider));
}

QCoro::Task<CoreLivenessResult> CoreHealthMonitor::probe() {
  CoreLivenessResult result;
  result.snapshot = snapshot();
  // A core that is not expected to answer must not count as lost, so this ends as skipped, not
  // unreachable, and the core is not asked.
  if (!result.snapshot.coreLooksHealthy()) {
    result.status = CoreLivenessStatus::skipped;
    result.message = QStringLiteral("core liveness probe skipped: trigger=periodic, snapshot=") +
                     result.snapshot.toMapText();
    co_return result;
  }
  auto& log = shell::appLogger();
  try {
    auto asking = liveness_.getIsInitWithin(kProbeTimeout);
    const std::optional<bool> answer = co_await std::move(asking);
    // An empty optional equals neither true nor false, so it falls through both comparisons to the
    // last branch. True means alive, false means the core answered but is not initialized, and
    // empty means no answer; only the last sets noResponse.
    if (answer == true) {
      result.status = CoreLivenessStatus::alive;
      result.message = QStringLiteral("core liveness probe succeeded: trigger=periodic");
    } else if (answer == false) {
      result.status = CoreLivenessStatus::unreachable;
      result.message = QStringLiteral("core liveness probe found deinitialized core: trigger=periodic");
      log.tagWarn(kTag, result.message);
    } else {
      result.status = CoreLivenessStatus::unreachable;
      result.noResponse = true;
      result.message = QStringLiteral("core liveness probe had no response: trigger=periodic");
      log.tagWarn(kTag, result.message);
    }
  } catch (...) {
    // A query that throws is graded like silence, but keeps the exception and its log text for
    // whoever handles the loss.
    result.status = CoreLivenessStatus::unreachable;
    result.noResponse = true;
    result.error = std::current_exception();
    result.errorText = shell::describeErrorForLog(result.error);
    result.message = QStringLiteral("core liveness probe failed: trigger=periodic, error=") + *result.errorText;
    log.tagWarn(kTag, result.message, result.stackTrace);
  }
  co_return result;
}

}  // namespace qirvo::core
