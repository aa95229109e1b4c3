// What the core controller reads and writes besides the core: the home
// directory, the current set-up parameters, the CPU-profile flag and the crash
// manager's runtime log and error records.
#pragma once

#include <functional>

#include "app/core/controller/core_controller.h"

namespace qirvo::shell {
class AppPath;
class CrashManager;
}  // namespace qirvo::shell
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

// `cpuProfileEnabled` is read at each use; false when not given (no remote
// configuration store yet).
CoreController::Sources coreControllerSources(state::ProviderContainer& container, shell::CrashManager& crash,
                                              shell::AppPath& paths, std::function<bool()> cpuProfileEnabled = {});

// A runtime-log event's data as the crash manager takes it: text values as they
// are, every other value as its compact JSON.
std::vector<std::pair<QString, QString>> runtimeLogData(const Json& data);

}  // namespace qirvo::core
