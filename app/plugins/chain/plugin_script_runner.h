// Runs one phase of one plugin script: the engine works on the script worker,
// the logging and the reading of the answer happen on the caller's thread.
#pragma once

#include <QCoroTask>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/plugins/engine/script_values.h"
#include "app/plugins/models/plugin_models.h"

namespace qirvo::plugins {

inline constexpr const char* kScriptLogTag = "JS";
inline constexpr const char* kHelperScriptAsset = "assets/data/js_engine_helpers.js.enc";

class PluginScriptRunner {
 public:
  // Opens the shared support script; may throw.
  using HelperSource = std::function<std::string()>;

  PluginScriptRunner(records::Json appFacts, HelperSource helperSource, engine::ScriptLimits limits = {});

  // A failure to open the support script is not caught here.
  QCoro::Task<PluginProcessResult> runPhase(engine::ScriptMap config, std::string phase, std::string script,
                                            engine::ScriptMap userConfig);
  // The support script's text, opened once; a failure keeps nothing, so the
  // next phase tries again.
  std::string loadHelperScript();

  const records::Json& appFacts() const { return appFacts_; }
  // The highest live engine bytes of the last phase, and of every phase so far.
  std::size_t lastPeakBytes() const { return lastPeakBytes_; }
  std::size_t highestPeakBytes() const { return highestPeakBytes_; }

 private:
  records::Json appFacts_;
  HelperSource helperSource_;
  engine::ScriptLimits limits_;
  std::mutex helperMutex_;
  std::optional<std::string> helperScript_;
  std::size_t lastPeakBytes_ = 0;
  std::size_t highestPeakBytes_ = 0;
};

// The phase's result from the wrapper's answer: the new map with success, or
// the input map with the script's error. Throws std::invalid_argument for an
// answer that holds neither.
PluginProcessResult fromScriptOutput(engine::ScriptMap config, std::int64_t durationMs, List<std::string> logs,
                                     engine::ScriptOutput output);

}  // namespace qirvo::plugins
