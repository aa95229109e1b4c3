#pragma once
// A real server program (nginx, dnsmasq, unbound, tinyproxy, ...) started for one
// test on free loopback ports and stopped when the object goes.
//
// Arguments and configuration files may use the placeholders {PORT0}, {PORT1}, ...
// (free loopback ports picked for this server), {DIR} (its private directory) and
// {CA_DIR} (the test CA). The server is ready when on every port in readyPorts
// a listening TCP socket of its own process group is open (or, for UDP-only
// servers, after readyDelay); one that cannot bind its ports is started again
// on fresh ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qirvo::test {

// A loopback port that was free when asked (TCP and UDP both).
uint16_t freeLoopbackPort();

class PeerServer {
 public:
  struct Options {
    std::string name;                          // for messages
    std::vector<std::string> command;          // program and arguments
    std::map<std::string, std::string> files;  // relative path in {DIR} -> content
    int portCount = 1;
    std::vector<int> readyPorts = {0};  // indexes into the ports; empty: wait readyDelay
    std::chrono::milliseconds readyDelay{200};
    std::chrono::milliseconds readyTimeout{10000};
    std::function<uint16_t()> pickPort = freeLoopbackPort;
  };

  explicit PeerServer(Options options);  // throws std::runtime_error when it does not come up
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  uint16_t port(int index = 0) const { return ports_.at(static_cast<size_t>(index)); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  bool running() const;
  void stop();
  std::string output() const;  // what the server wrote to stdout and stderr

  // nginx serving the given server blocks (use "listen 127.0.0.1:{PORT0};"); the
  // http block, pid file, temp paths and logs are set up in {DIR}.
  static std::unique_ptr<PeerServer> nginx(const std::string& serverBlocks, int portCount = 1);
  static Options nginxOptions(const std::string& serverBlocks, int portCount = 1);
  // dnsmasq answering only from the given configuration lines (no upstream, no
  // hosts file), on 127.0.0.1:{PORT0} for UDP and TCP.
  static std::unique_ptr<PeerServer> dnsmasq(const std::string& configLines);
  // tinyproxy, an HTTP proxy on 127.0.0.1:{PORT0} that lets loopback clients in.
  static std::unique_ptr<PeerServer> tinyproxy();

 private:
  // One start on fresh ports; the failure, or empty when the server is ready.
  std::string start();
  bool listensOn(uint16_t port) const;
  std::string expand(const std::string& text) const;

  Options options_;
  TempDir dir_;
  std::vector<uint16_t> ports_;
  pid_t pid_ = -1;
};

// True when a TCP connection to 127.0.0.1:port succeeds within the timeout.
bool tcpPortAccepts(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace qirvo::test
