#pragma once
// What every transport of one registry shares: the event loop, the trust store,
// the hard ceiling of unbounded queries, the clocks, and the built-in public
// endpoints (a setting, so tests point them at loopback).
#include <memory>
#include <string>
#include <vector>

#include "httplib/vostrel/core/clock.h"
#include "httplib/vostrel/core/io_runtime.h"
#include "httplib/vostrel/core/tls.h"
#include "httplib/vostrel/transport/transport_uri.h"

namespace corvel::vostrel::transport {

// The published anycast addresses of Alibaba Cloud public DNS, primary first.
std::vector<std::string> defaultAliDNSHTTPDNSEndpoints();

struct TransportEnv {
  std::shared_ptr<IoRuntime> runtime;
  TrustStoreProvider trustStore;
  Duration hardCeiling = kDefaultHardCeiling;
  std::shared_ptr<WallClock> wallClock = std::make_shared<SystemWallClock>();
  std::shared_ptr<Clock> clock = systemClock();  // cool-downs of service addresses
  // Service addresses, each an IP literal with an optional port ("192.0.2.1:8080").
  std::vector<std::string> aliDNSHTTPDNSEndpoints = defaultAliDNSHTTPDNSEndpoints();
};
using TransportEnvPtr = std::shared_ptr<const TransportEnv>;

// An environment with its own event loop and the given trust store.
TransportEnvPtr newTransportEnv(TrustStoreProvider trust);

}  // namespace corvel::vostrel::transport
