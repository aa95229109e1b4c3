#pragma once
// Holds the core's networksetup runs for setMacOsNetworkServiceDns when a test
// asks for it (for a number of ms or until released), and counts the runs not
// yet finished so that the core stays alive after its stdin closes until they
// are done, like a core completing a change after the app died.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qirvo::standin {

class CoreHost;

class DnsChangeGate {
 public:
  explicit DnsChangeGate(CoreHost& host) : host_(host) {}

  // Later runs wait: `ms` long each, or until release() when none.
  void hold(std::optional<int> ms);
  // Starts every held run now and holds no more.
  void release();
  // Runs `run` now, or later when holding; `done` must be called when the run ends.
  void submit(std::function<void()> run, const std::string& note);
  void finished();

  // Runs submitted and not finished, held ones included.
  int pending() const { return pending_; }
  std::size_t held() const { return held_.size(); }

 private:
  CoreHost& host_;
  bool holding_ = false;
  std::optional<int> holdMs_;
  std::vector<std::function<void()>> held_;
  int pending_ = 0;
};

}  // namespace qirvo::standin
