#pragma once
// Switches the system proxy off when the process is ended by SIGTERM, SIGHUP or
// SIGINT, then exits with 128 plus the signal number.
//
// The signals are caught with sigaction into a self-pipe; a dedicated thread,
// which has no event loop, reads it and runs the process's one shared clear
// (system_proxy_clear.h) over blocking spawns of networksetup: only what still
// points at the app's listener is switched off, and each failed run is logged.
// Before the clear it closes the process's system-proxy gate and waits for the
// app's write runs already going, so no set of the app's lands after the clear.
// Nothing is ignored or blocked, so children (the core among them) start with
// default dispositions and an empty mask.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/network/system_proxy/system_proxy_clear.h"
#include "app/network/system_proxy/system_proxy_gate.h"
#include "host/lib/host_log.h"

namespace qirvo::host {

struct CommandResult {
  std::int32_t status = -1;  // -1: could not start; -2: stopped at the time limit
  std::string output;
  bool operator==(const CommandResult&) const = default;
};

struct ProxyTerminationCleanupOptions {
  std::string networksetupPath;  // empty: the tool path of /usr/sbin/networksetup
  std::chrono::milliseconds commandLimit{1000};
  // How long the clean-up waits for a write run of the app's that is going.
  std::chrono::milliseconds writeDrainLimit{5000};
  HostLogSink log;                              // empty: defaultHostLogSink()
  std::function<void()> flushLogs;              // run just before the process ends
  std::function<void(int status)> exitProcess;  // empty: _exit
  network::BlockingToolRunner runner;           // empty: networksetupPath through the spawn helper
  network::SystemProxyGate* gate = nullptr;     // null: the process's gate
};

class MacOSProxyTerminationCleanup {
 public:
  explicit MacOSProxyTerminationCleanup(ProxyTerminationCleanupOptions options = {});
  ~MacOSProxyTerminationCleanup();
  MacOSProxyTerminationCleanup(const MacOSProxyTerminationCleanup&) = delete;
  MacOSProxyTerminationCleanup& operator=(const MacOSProxyTerminationCleanup&) = delete;

  // Installs the three handlers; a second call does nothing. One instance per
  // process may be installed at a time.
  void install();
  bool isInstalled() const { return installed_; }

  // One networksetup run through the clean-up's runner.
  CommandResult runNetworkSetup(const std::vector<std::string>& arguments, bool captureOutput);

  // The handler's work for signal n: the clean-up, then the exit. Only the first
  // call does anything.
  void handleTermination(int signal);

 private:
  void threadMain();
  const network::BlockingToolRunner& runner();

  ProxyTerminationCleanupOptions options_;
  bool installed_ = false;
  bool isCleaningUp_ = false;  // touched only by the clean-up thread (or a test's direct call)
  std::thread thread_;
};

}  // namespace qirvo::host
