/*
 * Keeps one optional record of a running proxy mode switch and carries the switch out.
 * switchProxyMode publishes the record through begin, turns the target mode on through the
 * dashboard actions under the async guard, then gives the same id to end. The id ties these steps
 * together: a finish or a delayed clear that belongs to an older switch finds another id in the
 * state and changes nothing.
 */
#include "app/screens/dashboard/proxy_mode_switching.h"

#include <chrono>

#include "app/screens/dashboard/dashboard_actions.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/l10n/messages.h"

namespace qirvo::screens {

using namespace std::chrono_literals;

const state::NotifierProvider<ProxyModeSwitchingNotifier> proxyModeSwitchingProvider{"proxyModeSwitchingProvider",
                                                                                      state::Lifetime::keepAlive};

std::optional<ProxyModeSwitchingState> ProxyModeSwitchingNotifier::build() {
  // The timer's callback captures this, so the timer is dropped with the provider and cannot fire
  // afterwards.
  ref().onDispose([this] { clearTimer_.reset(); });
  return std::nullopt;
}

std::int64_t ProxyModeSwitchingNotifier::begin(DashboardProxyMode target) {
  clearTimer_.reset();
  const state::VpnPhase phase = ref().read(state::vpnPhaseProvider);
  // Counting up before use makes the first id 1, so a real switch never carries the record's
  // default id 0.
  const std::int64_t id = ++switchCounter_;
  setState(ProxyModeSwitchingState{
      id, target, phase == state::VpnPhase::running || phase == state::VpnPhase::starting});
  return id;
}

void ProxyModeSwitchingNotifier::end(std::int64_t switchId, bool success) {
  // A late finish is ignored: if switch 1 ends after switch 2 has begun, the state holds id 2 and
  // end(1, ...) returns here, leaving the newer record in place.
  if (!state() || state()->switchId != switchId) return;
  clearTimer_.reset();
  if (!success) {
    setState(std::nullopt);
    return;
  }
  // The record stays set during the delay, so readers still see a switch in progress. The id is
  // compared again when the timer fires, because the state may have changed since it was started.
  clearTimer_ = ref().read(shell::containerTimersProvider)->singleShot(420ms, [this, switchId] {
    if (mounted() && state() && state()->switchId == switchId) setState(std::nullopt);
  });
}

QCoro::Task<> switchProxyMode(state::ProviderContainer& container, ProxyModeChipMode from, ProxyModeChipMode to) {
  if (to == from) co_return;
  auto actions = container.read(dashboardActionsProvider);
  auto guard = container.read(ui::asyncGuardProvider);
  auto notifier = container.readNotifier(proxyModeSwitchingProvider);
  const std::int64_t id = notifier->begin(toDashboardMode(to));
  bool ok = true;
  // Only trivially destructible captures: the guard's coroutine frame would
  // destroy a capture that owns memory twice (g++ 12). This frame keeps them.
  DashboardActions* controls = actions.get();
  // A named value too: g++ 12 destroys a temporary argument of a co_await twice.
  const ui::GuardOptions options{.label = l10n::Messages().mode(), .loading = true};
  // The lambda writes ok by reference. That holds because this frame owns ok and stays suspended
  // until the guard has finished. Only changeTun reports a result into it; for the system proxy ok
  // stays true and success rests on the guard's result.
  const auto result = co_await ui::guardAsync(
      guard,
      [controls, from, to, &ok]() -> QCoro::Task<> {
        shell::AppLogger::logInfo(QStringLiteral("PROXY_MODE"),
                                  QStringLiteral("dashboard switch ") + QString::fromStdString(enums::enumText(from)) +
                                      QStringLiteral(" -> ") + QString::fromStdString(enums::enumText(to)));
        if (to == ProxyModeChipMode::systemProxy) co_await controls->changeSystemProxy(true);
        if (to == ProxyModeChipMode::tun) ok = co_await controls->changeTun(true);
      },
      options);
  // The container may be gone by now (the window closed mid-switch).
  if (guard->alive()) notifier->end(id, result.isSuccess() && ok);
}

}  // namespace qirvo::screens
