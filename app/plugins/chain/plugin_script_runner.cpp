#include "app/plugins/chain/plugin_script_runner.h"

#include <QtConcurrent>
#include <QCoroFuture>

#include <algorithm>
#include <stdexcept>

#include "app/plugins/engine/script_worker.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::plugins {
namespace {

void logWarn(const std::string& text) {
  shell::appLogger().tagWarn(QString::fromLatin1(kScriptLogTag), QString::fromStdString(text));
}

records::Json toJsonObject(const engine::ScriptMap& map) {
  records::Json out = records::Json::object();
  for (const auto& [key, value] : map) out[key] = value.json();
  return out;
}

}  // namespace

PluginScriptRunner::PluginScriptRunner(records::Json appFacts, HelperSource helperSource, engine::ScriptLimits limits)
    : appFacts_(std::move(appFacts)), helperSource_(std::move(helperSource)), limits_(std::move(limits)) {}

std::string PluginScriptRunner::loadHelperScript() {
  std::lock_guard lock(helperMutex_);
  if (!helperScript_) helperScript_ = helperSource_();
  return *helperScript_;
}

QCoro::Task<PluginProcessResult> PluginScriptRunner::runPhase(engine::ScriptMap config, std::string phase,
                                                              std::string script, engine::ScriptMap userConfig) {
  const auto started = limits_.clock();
  auto job = std::make_shared<engine::PhaseJob>();
  job->helperScript = loadHelperScript();
  job->config = config;  // shares the storage, no copy
  job->phase = std::move(phase);
  job->script = std::move(script);
  job->userConfig = toJsonObject(userConfig);
  job->appFacts = appFacts_;
  job->limits = limits_;

  QFuture<engine::PhaseRun> work = QtConcurrent::run(&engine::scriptWorker(), [job] { return engine::runPhaseInEngine(*job); });
  engine::PhaseRun run = co_await work;
  lastPeakBytes_ = run.peakBytes;
  highestPeakBytes_ = std::max(highestPeakBytes_, run.peakBytes);

  for (const std::string& line : run.logs)
    shell::appLogger().tagInfo(QString::fromLatin1(kScriptLogTag),
                               shell::SensitiveValue(QString::fromStdString(line)).toString());
  const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.clock() - started).count();
  List<std::string> logs(std::move(run.logs));

  if (!run.failure && run.output) {
    try {
      PluginProcessResult result = fromScriptOutput(config, durationMs, logs, std::move(*run.output));
      co_return result;
    } catch (const std::exception& e) {
      logWarn(std::string("Failed to parse plugin result: ") + e.what());
      PluginProcessResult failed{config, logs, false, std::string(e.what()), durationMs};
      co_return failed;
    }
  }
  const std::string error = run.failure.value_or("No output");
  logWarn("Script execution failed: " + error);
  PluginProcessResult failed{config, logs, false, error, durationMs};
  co_return failed;
}

PluginProcessResult fromScriptOutput(engine::ScriptMap config, std::int64_t durationMs, List<std::string> logs,
                                     engine::ScriptOutput output) {
  if (output.error) return PluginProcessResult{std::move(config), std::move(logs), false, *output.error, durationMs};
  if (!output.result) throw std::invalid_argument(engine::kNotPlainResultError);
  return PluginProcessResult{std::move(*output.result), std::move(logs), true, std::nullopt, durationMs};
}

}  // namespace qirvo::plugins
