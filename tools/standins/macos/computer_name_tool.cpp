#include "tools/standins/macos/computer_name_tool.h"

namespace qirvo::macos_tools {

ToolResult scutilGet(const std::string& name, StateStore& store) {
  // As on macOS: a name that is not set (or unknown here) says so and exits 1.
  if (name != "ComputerName") return {1, name + ": not set\n", {}};
  const json state = store.read();
  const auto it = state.find("computerName");
  if (it == state.end()) return {0, std::string(kDefaultComputerName) + "\n", {}};
  if (!it->is_string()) return {1, name + ": not set\n", {}};
  return {0, it->get<std::string>() + "\n", {}};
}

}  // namespace qirvo::macos_tools
