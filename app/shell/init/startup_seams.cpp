// Rows of the start-up's collaborators that later parts of the application
// supply; until then their builds fail with a state error naming them.
#include "app/shell/registry/unprovided.h"
#include "app/services/crash/runtime_crash_dialog.h"

namespace qirvo::shell {

const state::Provider<std::shared_ptr<RuntimeCrashDialog>> runtimeCrashDialogProvider =
    unprovidedRow<RuntimeCrashDialog>("runtimeCrashDialogProvider");

}  // namespace qirvo::shell
