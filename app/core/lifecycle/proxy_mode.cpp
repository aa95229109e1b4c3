/*
 * Combines the wanted switches with an ownership check into one effective mode and keeps the
 * latest result. refresh() takes a number, awaits resolve() and stores the outcome only if no
 * later refresh began meanwhile.
 */
#include "app/core/lifecycle/proxy_mode.h"

namespace qirvo::core {

// tunWanted and systemProxy must be set, since calling an empty std::function throws; bannerShown
// may be empty.
ProxyModeNotifier::ProxyModeNotifier(Sources sources) : sources_(std::move(sources)) {
  state_ = {sources_.tunWanted(), sources_.systemProxy(), sources_.bannerShown ? sources_.bannerShown() : false};
}

QCoro::Task<ProxyModeState> ProxyModeNotifier::resolve(bool systemProxy, bool tunEnabled) {
  if (!tunEnabled) co_return ProxyModeState{false, systemProxy, false};
  auto check = sources_.hasAdminOwnership();
  const bool owned = co_await std::move(check);
  if (owned) co_return ProxyModeState{true, false, false};
  // Without root the system proxy stands in, whatever its own switch says.
  co_return ProxyModeState{false, true, true};
}

QCoro::Task<ProxyModeState> ProxyModeNotifier::refresh(std::optional<bool> tunEnabled, std::optional<bool> systemProxy) {
  const int mine = ++generation_;
  const bool tun = tunEnabled.value_or(sources_.tunWanted());
  const bool proxy = systemProxy.value_or(sources_.systemProxy());
  const ProxyModeState resolved = co_await resolve(proxy, tun);
  // If refresh 5 starts while 4 waits, 4 finds generation_ at 5 and leaves state_, banner and
  // publish alone.
  if (generation_ != mine) {
    const ProxyModeState current = co_await resolve(sources_.systemProxy(), sources_.tunWanted());
    co_return current;
  }
  if (sources_.setBanner) sources_.setBanner(resolved.showTunPermissionBanner);
  state_ = resolved;
  if (sources_.publish) sources_.publish(resolved);
  co_return resolved;
}

}  // namespace qirvo::core
