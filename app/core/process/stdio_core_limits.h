#pragma once
// Every limit and time-out of the core transport in one record; tests shrink it.
#include <chrono>
#include <cstddef>
#include <vector>

#include <QtGlobal>

namespace qirvo::core {

struct StdioCoreLimits {
  using ms = std::chrono::milliseconds;
  ms requestTimeout{30000};      // a request without a time-out of its own
  ms livenessProbeTimeout{2000};  // getIsInit after a request timed out
  std::vector<ms> startupProbeTimeouts{ms(2000), ms(5000), ms(10000)};
  ms sendTimeout{15000};   // lock wait + write + flush
  ms flushTimeout{15000};  // one flush of stdin
  ms stderrDrainTimeout{500};
  ms terminateTimeout{2000};  // SIGTERM to SIGKILL
  ms exitBudget{1000};        // shutdownWithBudget's wait for the stop
  std::size_t stderrRingLines = 1000;
  qsizetype stderrRingChars = 4194304;
  qsizetype stderrLineMaxChars = 4194304;
  // (A timed-out request's entry is removed 300 ms after its time-out.)
};

}  // namespace qirvo::core
