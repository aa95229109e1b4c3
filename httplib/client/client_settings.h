#pragma once
// Limits of the HTTP client. The defaults are the product's; test builds shorten
// the time-outs so that no test waits for seconds.
#include <chrono>
#include <cstddef>

#include "httplib/common/duration.h"

namespace corvel {

struct ClientLimits {
  Duration defaultTimeout = std::chrono::seconds(10);   // for a time-out below 1 s
  size_t maxBodyBytes = size_t{64} << 20;               // a response body held in memory
  int maxRedirects = 10;
  Duration connectTimeout = std::chrono::seconds(30);   // TCP and TLS set-up of one connection
  Duration keepAliveInterval = std::chrono::seconds(30);
  Duration idleLifetime = std::chrono::seconds(90);
  long maxIdleConnections = 100;
  Duration expectContinueTimeout = std::chrono::seconds(1);
};

}  // namespace corvel
