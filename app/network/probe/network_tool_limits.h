#pragma once
// The time limit of every networksetup, route, scutil and ipconfig run of the
// system proxy and the network probes. A tool that overruns it is killed and
// counts as failed, so a hung tool never stalls the DNS queue or the exit.
#include <chrono>

namespace qirvo::network {

struct NetworkToolLimits {
  std::chrono::milliseconds commandTimeout{5000};
};

}  // namespace qirvo::network
