#pragma once
// `scutil --get NAME`: the machine's names. Only ComputerName is kept, in the
// state's "computerName" (absent: kDefaultComputerName; null: not set).
#include <string>

#include "tools/standins/macos/tool_result.h"
#include "tools/standins/macos/tool_state.h"

namespace qirvo::macos_tools {

inline constexpr const char* kDefaultComputerName = "Qirvo Test Mac";

ToolResult scutilGet(const std::string& name, StateStore& store);

}  // namespace qirvo::macos_tools
