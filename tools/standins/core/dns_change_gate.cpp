#include "tools/standins/core/dns_change_gate.h"

#include <string>
#include <utility>

#include "tools/standins/core/stand_in_core.h"

namespace qirvo::standin {

void DnsChangeGate::hold(std::optional<int> ms) {
  holding_ = true;
  holdMs_ = ms;
}

void DnsChangeGate::release() {
  holding_ = false;
  holdMs_.reset();
  auto runs = std::move(held_);
  held_.clear();
  for (auto& run : runs) run();
}

void DnsChangeGate::submit(std::function<void()> run, const std::string& note) {
  ++pending_;
  if (!holding_) return run();
  // The journal shows where the change waits, so tests can act at that point.
  host_.writeStderr("[STANDIN] setMacOsNetworkServiceDns held: " + note);
  if (holdMs_) {
    host_.after(*holdMs_, std::move(run));
    return;
  }
  held_.push_back(std::move(run));
}

void DnsChangeGate::finished() {
  if (pending_ > 0) --pending_;
}

}  // namespace qirvo::standin
