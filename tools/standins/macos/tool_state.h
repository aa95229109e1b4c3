#pragma once
// The emulated machine behind the macOS tools emulator: one JSON document in
// <tool root>/state.json (format in README.md) and the journal of every call in
// <tool root>/calls.jsonl. Every change is one read-modify-write under an
// exclusive flock on <tool root>/.state.lock and lands by rename, so concurrent
// tool runs never lose each other's updates and readers never see half a file.
// How often each counted fault ("times") has been used is kept beside the state,
// in <tool root>/faults.json, so that a call that only reads never rewrites the
// state file (whose watchers take every rewrite for a network change).
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qirvo::macos_tools {

using nlohmann::json;

// The machine a missing state file stands for: "Wi-Fi" (en0) and "Thunderbolt
// Bridge" (bridge0), the default route over en0, DHCP DNS 192.168.1.1.
json defaultState();

// Fills what a partial state leaves out (top-level keys, service fields) from the
// defaults, so tests can write only what they care about.
json normalizeState(json state);

class StateStore {
 public:
  explicit StateStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path statePath() const { return root_ / "state.json"; }
  std::filesystem::path journalPath() const { return root_ / "calls.jsonl"; }
  std::filesystem::path faultUsesPath() const { return root_ / "faults.json"; }

  json read() const;  // normalised; the default machine when there is no file
  // Replaces the state; every counted fault starts afresh.
  void write(const json& state);
  // Runs change on the current state and stores the result, all under one lock;
  // nothing is written when it changed nothing. Fault uses are kept.
  json update(const std::function<void(json&)>& change);
  void reset();  // back to the default machine, fault uses forgotten

  // The first fault of the state that `matches` and is not used up, or null; a
  // counted one is used once here (recorded in faultUsesPath(), not in the state).
  json takeFault(const std::function<bool(const json&)>& matches);

  void appendJournal(const json& entry);
  std::vector<json> journal() const;
  void clearJournal();

 private:
  json readUnlocked() const;
  void writeUnlocked(const json& state);

  std::filesystem::path root_;
};

// Compact JSON that never throws on invalid UTF-8 (service names come from argv).
std::string dumpJson(const json& value, int indent = -1);

}  // namespace qirvo::macos_tools
