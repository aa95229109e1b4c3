#pragma once
// Orders the app's system-proxy writes (UI thread, or its worker) against the
// host's termination clean-up (its own thread). Every write command of the app
// passes the gate; the clean-up closes it before its clear and waits until the
// commands already running have ended, so once the clean-up has begun no set of
// the app reaches networksetup and the clean-up's clear is the last write.
//
// The gate also keeps the ports the app points services at: the clear takes a
// service's proxy for the app's own only when it names one of them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qirvo::network {

class SystemProxyGate {
 public:
  // Held while one write command runs.
  class Pass {
   public:
    explicit Pass(SystemProxyGate& gate) : gate_(&gate) {}
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    SystemProxyGate* gate_;
  };

  // A pass for one write, or none once the gate is closed.
  std::optional<Pass> enter();
  // Lets no write in from now on and waits, at most `bound`, for the passes
  // given out to come back; true when they did. Stays closed.
  bool close(std::chrono::milliseconds bound);
  bool isClosed() const;

  void noteListenerPort(int port);
  std::vector<int> listenerPorts() const;

 private:
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  int running_ = 0;
  std::vector<int> ports_;
};

// The process's gate; it lives as long as the process (the clean-up thread may
// use it while statics are being destroyed).
SystemProxyGate& processSystemProxyGate();

}  // namespace qirvo::network
