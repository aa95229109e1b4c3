// What the macOS system proxy must reflect; the system proxy is applied again
// whenever this changes.
#pragma once

#include <cstdint>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::network {

struct ProxyState {
  bool isStart = false;      // the VPN is not stopped
  bool systemProxy = false;  // the user's system-proxy switch
  records::List<std::string> bypassDomain;
  std::int64_t port = 0;  // the core's mixed port
  QIRVO_RECORD(ProxyState, isStart, systemProxy, bypassDomain, port)
};

}  // namespace qirvo::network
