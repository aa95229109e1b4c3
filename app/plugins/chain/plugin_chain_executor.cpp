/*
 * Runs the plugins' scripts over one configuration, first "process" in priority order, then
 * "postProcess" in reverse. run() owns the working configuration, logs and statistics, and
 * runPlugin() updates them through pointers, one awaited step at a time. A step that fails leaves
 * the configuration as it was, so the next plugin continues from the last good result. The report
 * then condenses the two phases into one outcome per plugin id.
 */
#include "app/plugins/chain/plugin_chain_executor.h"

#include <algorithm>
#include <set>

#include "app/config/config_map.h"
#include "app/plugins/catalogue/official_catalogue.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::plugins {
namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Both phases share one entry per id, created as successful at first use. The reference is
// invalidated when a later call adds an entry, so it must not be kept across steps.
PluginRunStats& statsFor(std::vector<PluginRunStats>& stats, const std::string& id) {
  for (PluginRunStats& s : stats)
    if (s.pluginId == id) return s;
  stats.push_back(PluginRunStats{id, true});
  return stats.back();
}

}  // namespace

std::vector<std::string> findScriptMapNullEntries(const engine::ScriptMap& map) {
  // Only these two blocks can hold the entries; the rest of the map is not copied.
  config::ConfigValue part = config::ConfigValue::object();
  for (const char* key : {"hosts", "dns"})
    if (const records::OpenJson* value = map.find(key)) part[key] = value->json();
  return config::findConfigNullEntries(part);
}

PluginChainExecutor::PluginChainExecutor(std::shared_ptr<PluginScriptRunner> runner) : runner_(std::move(runner)) {}

// The detail reference and the pointers are used after the await, so what they refer to must
// outlive the task; run() keeps them in its own frame.
QCoro::Task<void> PluginChainExecutor::runPlugin(const PluginDetail& detail, bool post, engine::ScriptMap* working,
                                                 std::vector<std::string>* logs, std::vector<PluginRunStats>* stats) {
  const Plugin& plugin = detail.plugin;
  const std::string phase = post ? "postProcess" : "process";
  logs->push_back(std::string(post ? "Post-processing plugin: " : "Processing plugin: ") + plugin.name +
                  " (priority: " + std::to_string(plugin.priority.value) + ")");
  // Taken before the script runs, so that null entries already present are not blamed on this
  // plugin.
  const std::vector<std::string> before = findScriptMapNullEntries(*working);
  const engine::ScriptMap userConfig = detail.installed ? detail.installed->config : engine::ScriptMap{};
  // After the try exactly one of `result` and `thrown` is set, which is why the result can be
  // dereferenced once `thrown` is ruled out.
  std::optional<PluginProcessResult> result;
  std::optional<std::string> thrown;
  try {
    auto task = runner_->runPhase(*working, phase, plugin.script, userConfig);
    result = co_await task;
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "unknown error";
  }
  PluginRunStats& s = statsFor(*stats, plugin.id);
  if (thrown) {
    shell::appLogger().tagWarn(QString::fromLatin1(kPluginLogTag),
                               QString::fromStdString(std::string(post ? "Error post-processing " : "Error processing ") +
                                                      plugin.name + ": " + *thrown));
    logs->push_back("✗ Plugin " + quoted(plugin.name) + " " + phase + " exception: " + *thrown);
    s.success = false;
    co_return;
  }
  for (const std::string& line : result->logs) logs->push_back(line);
  if (!result->success) {
    // Success is never set back to true: a plugin that fails "process" but completes "postProcess"
    // still counts as failed.
    s.success = false;
    logs->push_back("✗ Plugin " + quoted(plugin.name) + " " + phase + " failed (" +
                    std::to_string(result->durationMs) + "ms): " + result->error.value_or(""));
    co_return;
  }
  std::vector<std::string> introduced;
  const std::set<std::string> known(before.begin(), before.end());
  // With entry A before and A and B after, only B is reported. This is a log line and not a
  // failure; the new configuration is still adopted.
  for (const std::string& entry : findScriptMapNullEntries(result->config))
    if (!known.contains(entry)) introduced.push_back(entry);
  if (!introduced.empty())
    logs->push_back("⚠ Plugin " + quoted(plugin.name) + " " + phase + " introduced null entries: " + joined(introduced));
  logs->push_back("✓ Plugin " + quoted(plugin.name) + " " + phase + " applied successfully (" +
                  std::to_string(result->durationMs) + "ms)");
  *working = std::move(result->config);
}

QCoro::Task<PluginExecutionReport> PluginChainExecutor::run(engine::ScriptMap config, std::vector<PluginDetail> details) {
  // Stable, so plugins that compare equal keep the order in which the caller passed them.
  std::stable_sort(details.begin(), details.end(),
                   [](const PluginDetail& a, const PluginDetail& b) { return a.compareTo(b) < 0; });
  PluginExecutionReport report;
  report.config = std::move(config);
  std::vector<PluginRunStats> stats;
  for (const PluginDetail& detail : details) {
    auto step = runPlugin(detail, false, &report.config, &report.logs, &stats);
    co_await step;
  }
  // Plugins sorted A, B, C are post-processed C, B, A. A plugin that failed in the first phase
  // still gets its turn here.
  for (auto it = details.rbegin(); it != details.rend(); ++it) {
    auto step = runPlugin(*it, true, &report.config, &report.logs, &stats);
    co_await step;
  }
  bool anySucceeded = false;
  for (const PluginRunStats& s : stats) {
    report.outcomes.push_back(PluginRunOutcome{s.pluginId, s.success});
    anySucceeded = anySucceeded || s.success;
  }
  // One plugin without a failure is enough: outcomes of true and false give success, two false
  // ones give the error. With no plugins there are no outcomes, and the unchanged configuration
  // counts as success.
  report.success = anySucceeded || report.outcomes.empty();
  if (!report.success) report.error = kAllPluginsFailedError;
  co_return PluginExecutionReport(report);
}

}  // namespace qirvo::plugins
