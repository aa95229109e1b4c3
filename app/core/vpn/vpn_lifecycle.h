#pragma once
// One VPN start or stop proper: switches the core's inbound listeners on or
// off, drives the platform VPN service where there is one (none on macOS, so a
// start is complete once the listener runs), and moves AppState.vpnPhase and
// AppState.startMs.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/core/lifetime_token.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/shell/window/system.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::state {
class ProviderContainer;
class RuntimeAppState;
}  // namespace qirvo::state

namespace qirvo::core {

class VpnCore;

struct VpnLifecycleLimits {
  std::chrono::milliseconds snapshotTimeout{8000};
  std::chrono::milliseconds pollInterval{250};
};

class VpnLifecycle {
 public:
  using Limits = VpnLifecycleLimits;

  // `enabled` is the verdict of the start-up health check, `serviceMode`
  // AppState.isService; `system` reads the start-up value at each start.
  VpnLifecycle(state::ProviderContainer& container, VpnCore& core, async::TimerFactory& timers, bool enabled,
               bool serviceMode, std::function<shell::System()> system, Limits limits = {});
  ~VpnLifecycle();
  VpnLifecycle(const VpnLifecycle&) = delete;
  VpnLifecycle& operator=(const VpnLifecycle&) = delete;

  QCoro::Task<VpnStartResult> handleStart();
  QCoro::Task<> handleStop();
  // Only after the platform accepted a start: polls its snapshot until running,
  // a failure, or the deadline.
  QCoro::Task<VpnStartResult> waitForPlatformRunning(std::int64_t startMs, shell::System system);

  // Hooks around a start and a stop; nothing on this platform.
  void beforeStart(const shell::System&) {}
  void afterStart(const shell::System&) {}
  void afterStop() {}
  void markStartAttempt(const shell::System&);
  // startMs := none, then vpnPhase := stopped.
  void markStopped();
  bool isRunningAndConnected() const;
  // Stops and starts the core's listeners after a network change; none when the
  // runtime state changed meanwhile (vpn_network_change.cpp).
  QCoro::Task<std::optional<bool>> restartDesktopListener();

  bool enabled() const { return enabled_; }
  bool serviceMode() const { return serviceMode_; }
  std::optional<std::chrono::steady_clock::time_point> lastStartAttempt() const { return lastStartAttempt_; }
  const Limits& limits() const { return limits_; }

 private:
  QCoro::Task<VpnStartResult> startSteps(std::int64_t startMs, shell::System system);
  QCoro::Task<VpnStartResult> abortStart(VpnStartResult result);
  void reachRunning(std::int64_t startMs, const shell::System& system);
  state::RuntimeAppState& runtime() const;

  state::ProviderContainer& container_;
  VpnCore& core_;
  async::TimerFactory& timers_;
  bool enabled_;
  bool serviceMode_;
  std::function<shell::System()> system_;
  Limits limits_;
  std::optional<std::chrono::steady_clock::time_point> lastStartAttempt_;
  LifetimeAnchor<VpnLifecycle> lifetime_{*this};
};

}  // namespace qirvo::core
