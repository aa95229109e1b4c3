#pragma once
// The stand-in's optional real inbound listeners (QIRVO_STANDIN_LISTENERS=1):
// every configured port bound on 127.0.0.1 only, whatever allow-lan says. TCP
// listeners speak mixed HTTP (CONNECT and absolute-URI forwarding) and SOCKS5
// (no authentication, CONNECT); outbound connections go to loopback hosts
// only, anything else gets 403 or SOCKS reply 0x02, and no name but
// "localhost" is ever resolved. The DNS listen address is only held (UDP and
// TCP), never answered. Connections are bounded in number and idle time;
// stop() closes every socket.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qirvo::standin {

struct ListenerSpec {
  std::string name;  // for the error line: "mixed", "http", "socks", "dns" or the listener's own name
  int port = 0;
  bool serves = true;  // false: held only (accepted connections are closed at once)
  bool udp = false;    // also holds the UDP port (DNS)
  bool operator==(const ListenerSpec&) const = default;
};

// The listeners a configuration asks for: mixed-port, port and socks-port
// (from the live settings when they carry them), the entries of "listeners"
// and dns.listen. Ports of 0 or out of range are left out.
std::vector<ListenerSpec> listenerSpecs(const nlohmann::ordered_json& config,
                                        const nlohmann::ordered_json& liveSettings);

// Whether the environment turns the real listeners on.
bool listenersEnabledByEnvironment();

class LoopbackListeners {
 public:
  struct Limits {
    std::size_t maxConnections = 64;
    std::chrono::milliseconds idleTimeout{30000};
  };
  LoopbackListeners() = default;
  explicit LoopbackListeners(Limits limits) : limits_(limits) {}
  ~LoopbackListeners();
  LoopbackListeners(const LoopbackListeners&) = delete;
  LoopbackListeners& operator=(const LoopbackListeners&) = delete;

  // Binds every spec; on the first failure closes what it bound and answers
  // the core's error text ("listen tcp 127.0.0.1:P: bind: address already in
  // use"). Already running listeners are stopped first.
  std::optional<std::string> start(const std::vector<ListenerSpec>& specs);
  void stop();
  bool active() const { return !listening_.empty(); }
  const std::vector<ListenerSpec>& specs() const { return specs_; }

 private:
  struct Bound {
    int fd = -1;
    ListenerSpec spec;
    bool udp = false;
  };
  void acceptLoop();
  void serve(int client, bool serves);
  void closeListening();

  Limits limits_;
  std::vector<ListenerSpec> specs_;
  std::vector<Bound> listening_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards the two below
  std::condition_variable idle_;
  std::set<int> connections_;  // one per running worker thread
};

}  // namespace qirvo::standin
