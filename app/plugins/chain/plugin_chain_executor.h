// Runs the enabled plugins over the configuration map: every plugin's process
// phase in installed order, then every postProcess phase in reverse order. A
// failed phase leaves the working map as it was and the chain goes on.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/chain/plugin_script_runner.h"

namespace qirvo::plugins {

struct PluginRunStats {
  std::string pluginId;
  bool success = true;  // until any phase of the plugin fails
};

struct PluginRunOutcome {
  std::string pluginId;
  bool success = false;
};

struct PluginExecutionReport {
  engine::ScriptMap config;
  std::vector<std::string> logs;
  std::vector<PluginRunOutcome> outcomes;
  bool success = true;
  std::optional<std::string> error;
};

inline constexpr const char* kAllPluginsFailedError = "All plugins failed to execute";

class PluginChainExecutor {
 public:
  explicit PluginChainExecutor(std::shared_ptr<PluginScriptRunner> runner);

  QCoro::Task<PluginExecutionReport> run(engine::ScriptMap config, std::vector<PluginDetail> details);
  PluginScriptRunner& runner() const { return *runner_; }

 private:
  QCoro::Task<void> runPlugin(const PluginDetail& detail, bool post, engine::ScriptMap* working,
                              std::vector<std::string>* logs, std::vector<PluginRunStats>* stats);
  std::shared_ptr<PluginScriptRunner> runner_;
};

// The null entries of the map's "hosts" and "dns" policies.
std::vector<std::string> findScriptMapNullEntries(const engine::ScriptMap& map);

}  // namespace qirvo::plugins
