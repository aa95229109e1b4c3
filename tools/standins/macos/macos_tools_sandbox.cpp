#include "tools/standins/macos/macos_tools_sandbox.h"

#include <cstdlib>
#include <stdexcept>

#include "tools/standins/macos/tool_catalog.h"

extern char** environ;

namespace qirvo::macos_tools {

MacosToolsSandbox::MacosToolsSandbox(std::filesystem::path root) : root_(std::move(root)), store_(root_) {
  std::filesystem::create_directories(root_);
  for (const auto& tool : toolCatalog()) setStartable(tool.name, true);
}

std::filesystem::path MacosToolsSandbox::emulatorPath() { return QIRVO_MACOS_TOOLS_EMU; }

std::string MacosToolsSandbox::toolPath(const std::string& macosPath) const {
  return (root_ / std::filesystem::path(macosPath).relative_path()).string();
}

std::string MacosToolsSandbox::searchPath() const {
  return (root_ / "bin").string() + ":" + (root_ / "usr/bin").string() + ":" + (root_ / "usr/sbin").string() + ":" +
         (root_ / "sbin").string();
}

std::vector<std::string> MacosToolsSandbox::environment() const {
  std::vector<std::string> env;
  std::string path = searchPath();
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("QIRVO_TOOL_ROOT=", 0) == 0) continue;
    if (entry.rfind("PATH=", 0) == 0) {
      path += ":" + entry.substr(5);
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("PATH=" + path);
  env.push_back("QIRVO_TOOL_ROOT=" + root_.string());
  return env;
}

void MacosToolsSandbox::addFault(const json& fault) {
  store_.update([&](json& s) { s["faults"].push_back(fault); });
}

void MacosToolsSandbox::setOsascript(const std::string& mode, int delayMs) {
  store_.update([&](json& s) { s["osascript"] = json{{"mode", mode}, {"delayMs", delayMs}}; });
}

std::vector<std::vector<std::string>> MacosToolsSandbox::calls(const std::string& tool) const {
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : store_.journal())
    if (entry.value("tool", "") == tool) out.push_back(entry["args"].get<std::vector<std::string>>());
  return out;
}

void MacosToolsSandbox::setStartable(const std::string& tool, bool startable) {
  const ToolEntry* entry = findTool(tool);
  if (!entry) throw std::invalid_argument("no emulated tool " + tool);
  const auto link = root_ / entry->directory / entry->name;
  std::filesystem::create_directories(link.parent_path());
  std::error_code ec;
  std::filesystem::remove(link, ec);
  if (startable) std::filesystem::create_symlink(emulatorPath(), link);
}

}  // namespace qirvo::macos_tools
