/*
 * Passes the question on to the controller, keeping its task in the coroutine frame during the
 * wait.
 */
#include "app/core/recovery/core_liveness_query.h"

#include "app/core/controller/core_controller.h"

namespace qirvo::core {

QCoro::Task<std::optional<bool>> ControllerLivenessQuery::getIsInitWithin(std::chrono::milliseconds timeout) {
  auto asking = controller_.getIsInitWithin(timeout);
  co_return co_await std::move(asking);
}

}  // namespace qirvo::core
