#pragma once
// The emulated tools and where each sits in the sysroot: the app's own table of
// macOS tool paths. chown, rm and shasum run only inside emulated shell scripts,
// so they get no link of their own.
#include <string>
#include <vector>

#include "app/platform/macos_tool_paths.h"

namespace qirvo::macos_tools {

struct ToolEntry {
  std::string name;
  std::string directory;  // relative to the tool root
};

inline const std::vector<ToolEntry>& toolCatalog() {
  static const std::vector<ToolEntry> tools = [] {
    std::vector<ToolEntry> out;
    for (const std::string path :
         {platform::kNetworksetupPath, platform::kScutilPath, platform::kIpconfigPath, platform::kNetstatPath,
          platform::kRoutePath, platform::kPsPath, platform::kChmodPath, platform::kStatPath,
          platform::kOsascriptPath}) {
      const auto slash = path.rfind('/');
      out.push_back({path.substr(slash + 1), path.substr(1, slash - 1)});
    }
    return out;
  }();
  return tools;
}

inline const ToolEntry* findTool(const std::string& name) {
  for (const auto& t : toolCatalog())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace qirvo::macos_tools
