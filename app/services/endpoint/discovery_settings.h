#pragma once
// Every time-out, pause, limit and built-in public address of endpoint
// selection and domain discovery, in one record: production uses the defaults,
// tests shrink the times and point the addresses at loopback.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::services {

using DiscoveryMillis = std::chrono::milliseconds;

// A test seam: comma-separated resolver URLs in place of the built-in ones.
inline constexpr const char* kPublicDohServersVariable = "QIRVO_PUBLIC_DOH_SERVERS";
// In order: Alibaba Cloud public DNS, DNSPod public DNS, Google Public DNS.
std::vector<std::string> builtInPublicDohServers();

struct DiscoverySettings {
  // The selector's health checks: each request, the attempts per endpoint and
  // the pause after a failed attempt.
  DiscoveryMillis selectorConnectTimeout{2000};
  DiscoveryMillis selectorReceiveTimeout{2000};
  int healthAttempts = 3;
  DiscoveryMillis healthRetryPause{400};
  // One health check of a discovered endpoint.
  DiscoveryMillis healthConnectTimeout{5000};
  DiscoveryMillis healthReceiveTimeout{5000};
  // The requests of the "url" and "html_parse" channels, and each DNS-over-HTTPS query.
  DiscoveryMillis fetchConnectTimeout{10000};
  DiscoveryMillis fetchReceiveTimeout{10000};
  DiscoveryMillis dohConnectTimeout{5000};
  DiscoveryMillis dohReceiveTimeout{5000};

  // The DNS-over-HTTPS JSON resolvers asked when an input names none.
  std::vector<std::string> publicDohServers = builtInPublicDohServers();
  // A discovered host must be https: discovery answers are opened by the app
  // but the channels that carry them are not authenticated. Tests admit plain
  // http to loopback hosts (127.0.0.0/8, ::1, localhost, *.localhost).
  bool allowLoopbackHttp = false;

  // A downloaded page larger than this fails its input.
  long long maxPageBytes = 1024 * 1024;
  // The regular expression of a page is matched off the UI thread; every try
  // at one start position is cut off by the engine after this many steps, and
  // the whole search gives up after the deadline.
  int patternMatchLimit = 100000;
  DiscoveryMillis patternSearchDeadline{5000};

  // The pauses between health attempts; the system's timers when null.
  std::shared_ptr<async::TimerFactory> timers;
};

}  // namespace qirvo::services
