#include "app/network/system_proxy/system_proxy_gate.h"

#include <algorithm>

namespace qirvo::network {

SystemProxyGate::Pass::~Pass() {
  if (gate_) gate_->leave();
}

std::optional<SystemProxyGate::Pass> SystemProxyGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++running_;
  return std::optional<Pass>(std::in_place, *this);
}

void SystemProxyGate::leave() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool SystemProxyGate::close(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  return idle_.wait_for(lock, bound, [this] { return running_ == 0; });
}

bool SystemProxyGate::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void SystemProxyGate::noteListenerPort(int port) {
  std::lock_guard lock(mutex_);
  if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) ports_.push_back(port);
}

std::vector<int> SystemProxyGate::listenerPorts() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

SystemProxyGate& processSystemProxyGate() {
  static SystemProxyGate* const gate = new SystemProxyGate;
  return *gate;
}

}  // namespace qirvo::network
