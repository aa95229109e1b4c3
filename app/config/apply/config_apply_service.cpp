/*
 * Goes through run() and not applyConfig(), whose flags have no field for reusing a configuration
 * the core already holds.
 */
#include "app/config/apply/config_apply_service.h"

namespace qirvo::config {

QCoro::Task<bool> ConfigApplyUseCase::applyForStart(ConfigApplyService& service) {
  co_return co_await service.run({.keepPorts = false,
                                  .silence = true,
                                  .forceUpdate = false,
                                  .reuseAppliedConfig = true,
                                  .skipIfConfigUnchanged = false});
}

}  // namespace qirvo::config
