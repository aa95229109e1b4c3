/*
 * Keeps one rising sequence number for starts and stops, so an operation with an older ticket can
 * tell that it was superseded. A new request clears the opposite one, so at most one of
 * pendingStart_ and pendingStop_ is set. resolvePhase lets that request outweigh a platform report
 * that lags behind it, and forgets it once the report agrees.
 */
#include "app/core/vpn/vpn_operation_guard.h"

namespace qirvo::core {

using state::VpnPhase;

int VpnOperationGuard::newStartOperation() {
  ++sequence_;
  pendingStart_ = sequence_;
  pendingStop_.reset();
  return sequence_;
}

int VpnOperationGuard::newStopOperation() {
  ++sequence_;
  pendingStop_ = sequence_;
  pendingStart_.reset();
  return sequence_;
}

bool VpnOperationGuard::cancelPendingStart() {
  if (!pendingStart_) return false;
  ++sequence_;
  pendingStart_.reset();
  return true;
}

void VpnOperationGuard::invalidate() {
  pendingStart_.reset();
  pendingStop_.reset();
  ++sequence_;
}

VpnOperationGuard::ResolvedPhase VpnOperationGuard::resolvePhase(std::optional<std::int64_t> presentStart,
                                                                 VpnPhase platformPhase,
                                                                 std::optional<std::int64_t> platformStart) {
  if (pendingStart_) {
    if (platformPhase == VpnPhase::running) {
      pendingStart_.reset();
      return {platformPhase, platformStart};
    }
    // The platform has not caught up yet: the request stays pending and the phase reads starting,
    // not stopped.
    if (platformPhase == VpnPhase::stopped) return {VpnPhase::starting, platformStart ? platformStart : presentStart};
    return {platformPhase, platformStart};
  }
  if (pendingStop_) {
    if (platformPhase != VpnPhase::stopped) return {VpnPhase::stopping, platformStart ? platformStart : presentStart};
    pendingStop_.reset();
    return {VpnPhase::stopped, platformStart};
  }
  return {platformPhase, platformStart};
}

}  // namespace qirvo::core
