// The start-up values of the provider container: objects only the entry point
// can make, supplied as overrides by initializeRootContainer. Read without
// their override, most fail with a state error naming what is missing; the
// crash manager and the preference store make fresh ones instead.
#pragma once

#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::state {
class PreferenceStore;
}

namespace qirvo::shell {

class AppPath;
class CrashManager;
class RenderController;
class WindowController;
struct System;

inline constexpr const char* kRuntimeAppStateMissing =
    "runtimeAppStateProvider must be seeded at startup. Override it with RuntimeAppState(seed: ...).";
inline constexpr const char* kSystemMissing = "System requested before initialization";
inline constexpr const char* kAppPathMissing = "AppPath requested before initialization";
inline constexpr const char* kWindowMissing = "Window requested before initialization";
inline constexpr const char* kRenderMissing = "Render requested before initialization";

// A service this platform does not have; the reserved rows always yield none.
struct ReservedService {};

extern const state::Provider<std::shared_ptr<System>> systemProvider;
extern const state::Provider<std::shared_ptr<AppPath>> appPathProvider;
// Without an override: a fresh crash manager, disposed with the provider.
extern const state::Provider<std::shared_ptr<CrashManager>> crashManagerProvider;
// Without an override: a fresh store over the preference file, loading at once.
extern const state::Provider<std::shared_ptr<state::PreferenceStore>> preferenceStoreProvider;
// Both read systemProvider first, so a missing System fails with its own text.
extern const state::Provider<std::shared_ptr<WindowController>> windowControllerProvider;
extern const state::Provider<std::shared_ptr<RenderController>> renderControllerProvider;
extern const state::Provider<std::shared_ptr<ReservedService>> reservedServiceAProvider;
extern const state::Provider<std::shared_ptr<ReservedService>> reservedServiceBProvider;

// The timers and clock every service of the container runs on; the system's
// unless overridden (tests give fake time).
extern const state::Provider<std::shared_ptr<async::TimerFactory>> containerTimersProvider;

}  // namespace qirvo::shell
