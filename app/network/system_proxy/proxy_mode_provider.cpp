#include "app/network/system_proxy/proxy_mode_provider.h"

namespace qirvo::core {

QCoro::Task<ProxyModeState> ProxyModeStateNotifier::build() {
  if (built_) co_return state().requireValue();
  first_.emplace();
  auto first = first_->future();
  const ProxyModeState value = co_await first;
  co_return value;
}

void ProxyModeStateNotifier::publish(const ProxyModeState& value) {
  if (!built_) {
    built_ = true;
    if (first_) {
      first_->complete(value);
      return;
    }
  }
  setData(value);
}

void ProxyModeStateNotifier::fail(std::exception_ptr error) {
  if (!built_ && first_) {
    built_ = true;
    first_->completeError(std::move(error));
    return;
  }
  setState(state::AsyncValue<ProxyModeState>::error(std::move(error)));
}

const state::AsyncNotifierProvider<ProxyModeStateNotifier> proxyModeProvider{"proxyModeProvider",
                                                                            state::Lifetime::keepAlive};

}  // namespace qirvo::core
