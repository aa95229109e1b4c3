#pragma once
// A book of which key holds which local port, for one owner (the generator or
// the applier): it notices two keys asking for one port, tests with a real bind
// whether the system would give the port, and on request moves a key to a free
// port. The owner runs a whole generation or port resolution under `lock`.
#include <QCoroTask>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/async/async_lock.h"

namespace qirvo::config {

enum class PortProbeProtocol { tcp, tcpAndUdp };

struct PortClaimResult {
  std::optional<int> port;            // none: the key was released
  std::optional<std::string> message;  // why the requested port was not simply taken
  bool operator==(const PortClaimResult&) const = default;
};

struct PortClaimOptions {
  std::optional<std::string> address;  // an IP literal; none probes 0.0.0.0
  bool autoSwitch = true;
  std::vector<int> candidates;
  bool probe = true;
  PortProbeProtocol protocol = PortProbeProtocol::tcp;
};

struct PortRegistrySettings {
  // Where a key moves when neither its port nor a candidate is free.
  int fallbackFirst = 12000;
  int fallbackLast = 12199;
};

class PortRegistry {
 public:
  explicit PortRegistry(PortRegistrySettings settings = {}) : settings_(settings) {}

  async::AsyncLock lock;

  QCoro::Task<PortClaimResult> claim(std::string key, long long port, PortClaimOptions options = {});
  void registerPort(const std::string& key, int port);
  void release(const std::string& key);
  void releaseAll(const std::vector<std::string>& keys);
  std::optional<std::string> holderOf(int port, const std::string& key) const;
  std::optional<std::string> checkPort(int port, const std::optional<std::string>& address, const std::string& key,
                                       bool probe, PortProbeProtocol protocol) const;
  std::optional<int> findFreePort(const std::optional<std::string>& address, const std::vector<int>& candidates,
                                  const std::string& key, long long port, bool probe,
                                  PortProbeProtocol protocol) const;

  std::optional<int> portOf(const std::string& key) const;
  const std::vector<std::pair<std::string, int>>& ports() const { return ports_; }
  const PortRegistrySettings& settings() const { return settings_; }

 private:
  PortRegistrySettings settings_;
  std::vector<std::pair<std::string, int>> ports_;  // in the order keys were first recorded
};

// Real binds, closed at once. A bind the system refuses answers false; a socket
// that cannot be created at all, or an address that is not an IP literal, throws.
bool probePortFree(int port, const std::optional<std::string>& address, PortProbeProtocol protocol);
// Listening TCP, address reuse on so that a port in TIME_WAIT counts as free
// (as the core's own listener will take it), dual-stack on IPv6.
bool tcpPortFree(int port, const std::string& address);
// UDP without address or port reuse.
bool udpPortFree(int port, const std::string& address);

}  // namespace qirvo::config
