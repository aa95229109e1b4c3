// macos-tools-emu: stands in for the macOS command-line tools on Linux. Reached
// through links named after the tools (see tool_catalog.h), it answers from the
// emulated machine in <tool root>/state.json, journals every call to
// <tool root>/calls.jsonl and applies the faults the state asks for. Called by
// its own name it manages sysroots, state and journal (README.md). It never
// changes the real machine's network settings, never calls chown(2) and never
// sets a set-user-ID or set-group-ID bit.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tools/standins/macos/file_tools.h"
#include "tools/standins/macos/network_tools.h"
#include "tools/standins/macos/osascript_tool.h"
#include "tools/standins/macos/tool_catalog.h"

namespace fs = std::filesystem;
using namespace qirvo::macos_tools;

namespace {

fs::path selfExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path defaultRoot() { return selfExecutable().parent_path() / "macos-tools"; }

// The path this process was started through: argv[0] when it names one,
// otherwise the first PATH entry holding the name, as execvp looked it up.
fs::path invokedPath(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return fs::absolute(argv0).lexically_normal();
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / argv0;
    if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).lexically_normal();
  }
  return {};
}

// QIRVO_TOOL_ROOT, else the sysroot the link was called through (without
// resolving symlinks, so a private sysroot of links to the build's binary works).
fs::path toolRoot(const std::string& argv0, const ToolEntry& tool) {
  if (const char* env = std::getenv("QIRVO_TOOL_ROOT"); env && *env) return fs::path(env);
  fs::path invoked = invokedPath(argv0);
  fs::path dir = invoked.parent_path();
  fs::path expected = fs::path(tool.directory);
  std::vector<fs::path> parts(expected.begin(), expected.end());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (dir.filename() != *it) return defaultRoot();
    dir = dir.parent_path();
  }
  return dir.empty() ? defaultRoot() : dir;
}

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool faultMatches(const json& fault, const std::string& tool, const Args& args) {
  if (fault.value("tool", "") != tool) return false;
  if (fault.contains("args") && fault["args"].is_array()) {
    const json& prefix = fault["args"];
    if (prefix.size() > args.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (prefix[i] != args[i]) return false;
  }
  return true;
}

ToolResult dispatch(const std::string& tool, const Args& args, StateStore& store) {
  if (tool == "networksetup") return runNetworksetup(args, store);
  if (tool == "scutil") return runScutil(args, store);
  if (tool == "route") return runRoute(args, store);
  if (tool == "ipconfig") return runIpconfig(args, store);
  if (tool == "netstat") return runNetstat(args, store);
  if (tool == "ps") return runPs(args, store);
  if (tool == "stat") return runStat(args, store);
  if (tool == "chmod") return runChmod(args, store);
  return runOsascript(args, store);
}

ToolResult runTool(const std::string& argv0, const ToolEntry& tool, const Args& args) {
  StateStore store(toolRoot(argv0, tool));
  if (!fs::is_directory(store.root()))
    return {70, {}, "macos-tools-emu: tool root " + store.root().string() + " does not exist\n"};
  store.appendJournal(json{{"tool", tool.name}, {"path", argv0}, {"args", args}, {"timeMs", nowMs()},
                           {"pid", ::getpid()}});
  const json fault = store.takeFault([&](const json& f) { return faultMatches(f, tool.name, args); });
  if (fault.is_object() && fault.value("sleepMs", 0) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(fault.value("sleepMs", 0)));
  ToolResult r;
  const bool failsOutright = fault.is_object() && fault.value("exitCode", 0) != 0;
  if (!failsOutright) r = dispatch(tool.name, args, store);  // a failing call changes nothing
  if (fault.is_object()) {
    if (fault.contains("stdout")) {
      r.out.clear();
      for (int i = 0, n = std::max(1, fault.value("stdoutRepeat", 1)); i < n; ++i)
        r.out += fault.value("stdout", "");
    }
    if (fault.contains("stderr")) r.err = fault.value("stderr", "");
    if (fault.contains("exitCode")) r.exitCode = fault.value("exitCode", 0);
  }
  return r;
}

void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader went away
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void makeSysroot(const fs::path& dir, const std::vector<std::string>& without) {
  const fs::path self = selfExecutable();
  for (const auto& tool : toolCatalog()) {
    const fs::path link = dir / tool.directory / tool.name;
    fs::create_directories(link.parent_path());
    std::error_code ec;
    fs::remove(link, ec);
    if (std::find(without.begin(), without.end(), tool.name) == without.end()) fs::create_symlink(self, link);
  }
}

int usage() {
  std::cerr << "usage: macos-tools-emu sysroot DIR [--without TOOL]...\n"
               "       macos-tools-emu [--root DIR] state [set|reset]\n"
               "       macos-tools-emu [--root DIR] journal [clear]\n";
  return 64;
}

int runControl(Args args) {
  fs::path root;
  if (const char* env = std::getenv("QIRVO_TOOL_ROOT"); env && *env) root = env;
  if (args.size() >= 2 && args[0] == "--root") {
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (root.empty()) root = defaultRoot();
  if (args.empty()) return usage();
  if (args[0] == "sysroot" && args.size() >= 2) {
    std::vector<std::string> without;
    for (size_t i = 2; i + 1 < args.size(); i += 2)
      if (args[i] == "--without") without.push_back(args[i + 1]);
    makeSysroot(args[1], without);
    return 0;
  }
  StateStore store(root);
  if (args == Args{"state"}) {
    std::cout << dumpJson(store.read(), 2) << "\n";
    return 0;
  }
  if (args == Args{"state", "set"}) {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    store.write(json::parse(text));
    return 0;
  }
  if (args == Args{"state", "reset"}) {
    store.reset();
    return 0;
  }
  if (args == Args{"journal"}) {
    for (const auto& entry : store.journal()) std::cout << dumpJson(entry) << "\n";
    return 0;
  }
  if (args == Args{"journal", "clear"}) {
    store.clearJournal();
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string argv0 = argc > 0 ? argv[0] : "macos-tools-emu";
  const Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string name = fs::path(argv0).filename().string();
  try {
    const ToolEntry* tool = findTool(name);
    if (!tool) return runControl(args);
    ToolResult r = runTool(argv0, *tool, args);
    writeAll(1, r.out);
    writeAll(2, r.err);
    return r.exitCode;
  } catch (const std::exception& e) {
    std::cerr << "macos-tools-emu: " << e.what() << "\n";
    return 70;
  }
}
