#pragma once
// A private emulated Mac for tests: a sysroot of links to the build's
// macos-tools-emu in a directory the test owns, with its own state and journal.
// Programs find it through QIRVO_TOOL_ROOT and PATH from environment().
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/standins/macos/tool_state.h"

namespace qirvo::macos_tools {

class MacosToolsSandbox {
 public:
  explicit MacosToolsSandbox(std::filesystem::path root);

  static std::filesystem::path emulatorPath();

  const std::filesystem::path& root() const { return root_; }
  // "/usr/sbin/networksetup" -> "<root>/usr/sbin/networksetup".
  std::string toolPath(const std::string& macosPath) const;
  // The sysroot's bin, usr/bin, usr/sbin and sbin, for tools run by name.
  std::string searchPath() const;
  // This process's environment with QIRVO_TOOL_ROOT set and searchPath() first on PATH.
  std::vector<std::string> environment() const;

  json state() const { return store_.read(); }
  void setState(const json& state) { store_.write(state); }
  void updateState(const std::function<void(json&)>& change) { store_.update(change); }
  void addFault(const json& fault);
  void setOsascript(const std::string& mode, int delayMs = 0);

  std::vector<json> journal() const { return store_.journal(); }
  // The argument lists of the journalled calls of one tool, in call order.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;
  void clearJournal() { store_.clearJournal(); }

  // A tool whose link is missing cannot be started at all.
  void setStartable(const std::string& tool, bool startable);

 private:
  std::filesystem::path root_;
  StateStore store_;
};

}  // namespace qirvo::macos_tools
