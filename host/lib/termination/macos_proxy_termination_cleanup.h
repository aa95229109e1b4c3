#pragma once
// Switches every network service's proxies off when the process is ended by
// SIGTERM, SIGHUP or SIGINT, then exits with 128 plus the signal number.
//
// The signals are caught with sigaction into a self-pipe; a dedicated thread,
// which has no event loop, reads it and runs networksetup through blocking
// spawns. Nothing is ignored or blocked, so children (the core among them) start
// with default dispositions and an empty mask.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  HostLogSink log;                         // empty: defaultHostLogSink()
  std::function<void()> flushLogs;         // run just before the process ends
  std::function<void(int status)> exitProcess;  // empty: _exit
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

  std::vector<std::string> networkServices();
  void closeSystemProxy(const std::string& service);
  CommandResult runNetworkSetup(const std::vector<std::string>& arguments, bool captureOutput);

  // The handler's work for signal n: the clean-up, then the exit. Only the first
  // call does anything.
  void handleTermination(int signal);

  static std::vector<std::string> parseNetworkServices(const std::string& output);

 private:
  void threadMain();

  ProxyTerminationCleanupOptions options_;
  bool installed_ = false;
  bool isCleaningUp_ = false;  // touched only by the clean-up thread (or a test's direct call)
  std::thread thread_;
};

}  // namespace qirvo::host
