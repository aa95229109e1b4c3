#pragma once
// The emulated tools and where each sits in the sysroot, as on macOS.
#include <string>
#include <vector>

namespace qirvo::macos_tools {

struct ToolEntry {
  std::string name;
  std::string directory;  // relative to the tool root
};

inline const std::vector<ToolEntry>& toolCatalog() {
  static const std::vector<ToolEntry> tools = {
      {"networksetup", "usr/sbin"}, {"scutil", "usr/sbin"}, {"ipconfig", "usr/sbin"},
      {"netstat", "usr/sbin"},      {"route", "sbin"},      {"ps", "bin"},
      {"chmod", "bin"},             {"stat", "usr/bin"},    {"osascript", "usr/bin"}};
  return tools;
}

inline const ToolEntry* findTool(const std::string& name) {
  for (const auto& t : toolCatalog())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace qirvo::macos_tools
