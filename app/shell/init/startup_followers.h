#pragma once
// The two remote-configuration followers of the start-up that belong to the
// shell: the memory-dump auto capture (a platform hook, without effect on
// macOS) and the core's CPU profile switch. Both are read once by the
// initializer and then follow their selection for the container's life; each
// is true once it listens.
#include <functional>
#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::shell {

// The platform's memory-dump auto capture; does nothing on this platform.
// Tests replace it to see what the follower hands on.
using MemoryDumpAutoCaptureHook = std::function<void(bool enabled)>;
extern const state::Provider<MemoryDumpAutoCaptureHook> memoryDumpAutoCaptureHookProvider;

// memoryDumpAutoCaptureEnabled, at once and on every change.
extern const state::Provider<bool> memoryDumpAutoCaptureSyncProvider;
// coreCpuProfileEnabled to the core while it is ready; the first, immediate
// call only switches the profile on (a core that starts reads the flag itself).
extern const state::Provider<bool> coreCpuProfileSyncProvider;

}  // namespace qirvo::shell
