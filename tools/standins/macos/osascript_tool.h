#pragma once
// osascript for the one kind of script this system runs: an "on run argv"
// handler that picks run arguments, quotes them with "quoted form of" and hands
// a built command line to "do shell script", possibly "with administrator
// privileges". The administrator prompt answers as the state's "osascript" entry
// says (grant, deny, fail, delay); the command line goes to the shell emulation.
#include <string>
#include <vector>

#include "tools/standins/macos/tool_result.h"
#include "tools/standins/macos/tool_state.h"

namespace qirvo::macos_tools {

ToolResult runOsascript(const std::vector<std::string>& args, StateStore& store);

}  // namespace qirvo::macos_tools
