#include "app/core/providers/core_controller_sources.h"

#include "app/core/providers/core_params_providers.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/startup/app_path.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {

std::vector<std::pair<QString, QString>> runtimeLogData(const Json& data) {
  std::vector<std::pair<QString, QString>> out;
  if (!data.is_object()) return out;
  for (auto it = data.begin(); it != data.end(); ++it) {
    const QString value = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                          : QString::fromStdString(it->dump());
    out.emplace_back(QString::fromStdString(it.key()), value);
  }
  return out;
}

CoreController::Sources coreControllerSources(state::ProviderContainer& container, shell::CrashManager& crash,
                                              shell::AppPath& paths, std::function<bool()> cpuProfileEnabled) {
  CoreController::Sources sources;
  sources.homeDir = [&paths] { return paths.homeDir(); };
  sources.setupParams = [&container] { return container.read(setupParamsProvider); };
  sources.cpuProfileEnabled = cpuProfileEnabled ? std::move(cpuProfileEnabled) : [] { return false; };
  sources.logImportant = [&crash](const QString& event, const Json& data) { crash.logImportant(event, runtimeLogData(data)); };
  sources.recordError = [&crash](std::exception_ptr error, const QString& source) { crash.recordError(error, source); };
  sources.addRuntimeLog = [&crash](const QString& line) { crash.addRuntimeLog(line); };
  return sources;
}

}  // namespace qirvo::core
