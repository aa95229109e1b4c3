#pragma once
// The effective proxy mode as an asynchronous state: loading until the first
// computation of the proxy-mode notifier has published, then its latest
// state (or the error of a failed computation).
#include <QCoroTask>

#include <exception>
#include <optional>

#include "app/core/lifecycle/proxy_mode.h"
#include "app/state/async/completer.h"
#include "app/state/provider/provider.h"

namespace qirvo::core {

class ProxyModeStateNotifier : public state::AsyncNotifier<ProxyModeState> {
 public:
  QCoro::Task<ProxyModeState> build() override;
  // What ProxyModeNotifier's publish hands on.
  void publish(const ProxyModeState& state);
  void fail(std::exception_ptr error);

 private:
  std::optional<async::Completer<ProxyModeState>> first_;
  bool built_ = false;
};

// Keep-alive.
extern const state::AsyncNotifierProvider<ProxyModeStateNotifier> proxyModeProvider;

}  // namespace qirvo::core
