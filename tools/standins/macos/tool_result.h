#pragma once
#include <string>

namespace qirvo::macos_tools {

// What one emulated tool run prints and returns; the dispatcher applies faults
// to it before anything reaches the caller.
struct ToolResult {
  int exitCode = 0;
  std::string out;
  std::string err;
};

}  // namespace qirvo::macos_tools
