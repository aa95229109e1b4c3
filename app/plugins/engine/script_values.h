// One phase of one plugin script inside a fresh engine heap, run synchronously
// (on the script worker). The map is handed to the script as values, never as
// source text: each top-level key becomes a script value only when the script
// first reads or writes it, and a key the script never touched leaves as the
// very C++ value it came in as.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/plugins/engine/script_heap.h"
#include "app/state/records/collections.h"
#include "app/state/records/open_json.h"

namespace qirvo::plugins::engine {

using ScriptMap = records::Map<std::string, records::OpenJson>;

struct PhaseJob {
  ScriptMap config;
  std::string phase;  // "process" or "postProcess"
  std::string script;
  std::string helperScript;
  records::Json userConfig = records::Json::object();
  records::Json appFacts = records::Json::object();
  ScriptLimits limits;
};

// What the wrapper answered: the new map, or the script's error text.
struct ScriptOutput {
  std::optional<ScriptMap> result;
  std::optional<std::string> error;
};

struct PhaseRun {
  bool contextCreated = false;
  std::optional<ScriptOutput> output;
  std::optional<std::string> failure;  // the engine failed before an answer
  std::vector<std::string> logs;
  std::size_t peakBytes = 0;
};

inline constexpr const char* kTimedOutError = "Script execution timed out";
inline constexpr const char* kBothFunctionsError = "Script must define both process and postProcess functions";
inline constexpr const char* kNotPlainResultError = "Plugin result is not a plain object";

PhaseRun runPhaseInEngine(const PhaseJob& job);

}  // namespace qirvo::plugins::engine
