#pragma once
// The network tools: networksetup, scutil, route, ipconfig, netstat and ps, each
// answering from (and networksetup writing to) the emulated machine's state.
#include <string>
#include <vector>

#include "tools/standins/macos/tool_result.h"
#include "tools/standins/macos/tool_state.h"

namespace qirvo::macos_tools {

using Args = std::vector<std::string>;

ToolResult runNetworksetup(const Args& args, StateStore& store);
ToolResult runScutil(const Args& args, StateStore& store);
ToolResult runRoute(const Args& args, StateStore& store);
ToolResult runIpconfig(const Args& args, StateStore& store);
ToolResult runNetstat(const Args& args, StateStore& store);
ToolResult runPs(const Args& args, StateStore& store);

// The service whose device carries the default route; null when there is none.
const json* primaryService(const json& state);
// The DNS a service resolves with: its manual servers, else its DHCP servers.
std::vector<std::string> effectiveDns(const json& state, const json& service);

}  // namespace qirvo::macos_tools
