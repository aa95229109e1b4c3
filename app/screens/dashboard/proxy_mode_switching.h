// The switch between TUN and the system proxy started from the dashboard's
// chip: its shared state (read by the chip and the start button) and the
// switch procedure.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/screens/dashboard/proxy_mode_chip.h"
#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::async {
class Timer;
}

namespace qirvo::screens {

struct ProxyModeSwitchingState {
  std::int64_t switchId = 0;
  DashboardProxyMode targetMode = DashboardProxyMode::tun;
  bool wasRunning = false;  // the VPN was running or starting when the switch began
  QIRVO_RECORD(ProxyModeSwitchingState, switchId, targetMode, wasRunning)
};

// None while no switch runs; a successful switch keeps its state 420 ms longer,
// on the container's timers.
class ProxyModeSwitchingNotifier : public state::Notifier<std::optional<ProxyModeSwitchingState>> {
 public:
  std::optional<ProxyModeSwitchingState> build() override;
  // Starts a switch and gives its id.
  std::int64_t begin(DashboardProxyMode target);
  // Finishes the switch if it is still the current one.
  void end(std::int64_t switchId, bool success);

 private:
  std::int64_t switchCounter_ = 0;
  std::unique_ptr<async::Timer> clearTimer_;
};

// Kept for the life of the container: the counter and a pending clear outlive
// a rebuilt dashboard; disposing the container cancels the clear.
extern const state::NotifierProvider<ProxyModeSwitchingNotifier> proxyModeSwitchingProvider;

// Switches from one mode to the other as the chip's menu asks; nothing when
// they are equal. Errors are logged and shown by the guard.
QCoro::Task<> switchProxyMode(state::ProviderContainer& container, ProxyModeChipMode from, ProxyModeChipMode to);

}  // namespace qirvo::screens
