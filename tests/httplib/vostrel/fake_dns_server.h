#pragma once
// A scriptable DNS server on loopback (UDP and TCP on one port) for the faults a
// real server does not make on request: delays, wrong IDs, wrong questions,
// silence, rcodes, garbage and truncation.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "httplib/vostrel/core/ldns_include.h"

namespace corvel::vostrel::test {

struct FakeReply {
  int delayMs = 0;
  std::vector<uint8_t> bytes;
};

class FakeDnsServer {
 public:
  // The script sees each query and returns the datagrams (or the TCP reply, the
  // first one) to send; none means silence.
  using Script = std::function<std::vector<FakeReply>(const ldns_pkt* query)>;
  explicit FakeDnsServer(Script script);
  ~FakeDnsServer();

  uint16_t port() const { return port_; }
  int queries() const { return queries_.load(); }
  size_t clientPorts() const;
  std::vector<uint8_t> lastQuery() const;

  // Replies built from a query: the answer lines in presentation form
  // ("example.test. 60 IN A 192.0.2.7"), an rcode, and a change to make.
  static FakeReply reply(const ldns_pkt* query, const std::vector<std::string>& answers, int rcode = 0,
                         const std::function<void(ldns_pkt*)>& change = {}, int delayMs = 0);
  static FakeReply garbage() { return {0, {0x12, 0x34, 0x81}}; }

 private:
  void serveUdp();
  void serveTcp();
  void handleTcp(int fd);

  Script script_;
  int udp_ = -1, tcp_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  mutable std::mutex m_;
  std::set<uint16_t> clientPorts_;
  std::vector<uint8_t> lastQuery_;
  std::vector<std::thread> workers_;
  std::thread udpThread_, tcpThread_;
};

}  // namespace corvel::vostrel::test
