#include "app/shell/init/startup_followers.h"

#include "app/core/controller/core_controller.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/registry/registry_core.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::shell {

const state::Provider<MemoryDumpAutoCaptureHook> memoryDumpAutoCaptureHookProvider{
    "memoryDumpAutoCaptureHookProvider", [](state::Ref&) { return MemoryDumpAutoCaptureHook([](bool) {}); },
    state::Lifetime::keepAlive};

const state::Provider<bool> memoryDumpAutoCaptureSyncProvider{
    "memoryDumpAutoCaptureSyncProvider",
    [](state::Ref& ref) {
      MemoryDumpAutoCaptureHook hook = ref.read(memoryDumpAutoCaptureHookProvider);
      ref.listen(services::remoteConfigStateStoreProvider.select(
                     [](const state::RemoteConfigState& s) { return s.memoryDumpAutoCaptureEnabled; }),
                 [hook](const bool*, const bool& enabled) { hook(enabled); }, state::ListenOptions::immediately());
      return true;
    },
    state::Lifetime::keepAlive};

const state::Provider<bool> coreCpuProfileSyncProvider{
    "coreCpuProfileSyncProvider",
    [](state::Ref& ref) {
      ref.listen(services::remoteConfigStateStoreProvider.select(
                     [](const state::RemoteConfigState& s) { return s.coreCpuProfileEnabled; }),
                 [ref](const bool* previous, const bool& enabled) {
                   if (!previous && !enabled) return;
                   std::shared_ptr<core::CoreController> controller = ref.read(core::coreControllerProvider);
                   if (!controller->isCoreReady()) return;
                   async::spawnGuarded(
                       [controller, enabled]() -> QCoro::Task<> { co_await controller->setCpuProfileEnabled(enabled); },
                       "coreCpuProfileSyncProvider");
                 },
                 state::ListenOptions::immediately());
      return true;
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::shell
