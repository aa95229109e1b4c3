#pragma once
// The command lines osascript's "do shell script" hands to /bin/sh, emulated
// instead of run: "&&" lists of simple commands and pipelines, quoting and
// "$(...)", over a fixed set of commands (chown, chmod, rm, test/[, true, false,
// shasum -a 256, cut, awk '{print $N}'). Anything else fails as an unknown
// command; nothing is ever run for real.
#include <string>

#include "tools/standins/macos/tool_result.h"
#include "tools/standins/macos/tool_state.h"

namespace qirvo::macos_tools {

// privileged: as root after the administrator prompt.
ToolResult runShellCommandLine(const std::string& commandLine, StateStore& store, bool privileged);

}  // namespace qirvo::macos_tools
