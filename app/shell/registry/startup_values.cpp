#include "app/shell/registry/startup_values.h"

#include "app/shell/settings/shared_settings.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/window/system.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/preference_file.h"
#include "app/state/persist/preference_store.h"

namespace qirvo::shell {

using state::Lifetime;
using state::Ref;
using state::StateError;

namespace {

template <class T>
state::Provider<std::shared_ptr<T>> requiredValue(const char* name, const char* missing) {
  return state::Provider<std::shared_ptr<T>>(
      name, [missing](Ref&) -> std::shared_ptr<T> { throw StateError(missing); }, Lifetime::keepAlive);
}

template <class T>
state::Provider<std::shared_ptr<T>> afterSystem(const char* name, const char* missing) {
  return state::Provider<std::shared_ptr<T>>(
      name,
      [missing](Ref& ref) -> std::shared_ptr<T> {
        ref.read(systemProvider);
        throw StateError(missing);
      },
      Lifetime::keepAlive);
}

state::Provider<std::shared_ptr<ReservedService>> reserved(const char* name) {
  return state::Provider<std::shared_ptr<ReservedService>>(
      name,
      [](Ref& ref) -> std::shared_ptr<ReservedService> {
        ref.read(systemProvider);
        return nullptr;
      },
      Lifetime::keepAlive);
}

}  // namespace

const state::Provider<std::shared_ptr<System>> systemProvider = requiredValue<System>("systemProvider", kSystemMissing);
const state::Provider<std::shared_ptr<AppPath>> appPathProvider =
    requiredValue<AppPath>("appPathProvider", kAppPathMissing);

const state::Provider<std::shared_ptr<CrashManager>> crashManagerProvider{
    "crashManagerProvider",
    [](Ref& ref) {
      auto crash = std::make_shared<CrashManager>();
      ref.onDispose([crash] { crash->dispose(); });
      return crash;
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<async::TimerFactory>> containerTimersProvider{
    "containerTimersProvider",
    [](Ref&) -> std::shared_ptr<async::TimerFactory> { return std::make_shared<async::SystemTimerFactory>(); },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<state::PreferenceStore>> preferenceStoreProvider{
    "preferenceStoreProvider",
    [](Ref& ref) {
      // The store loads through the component on the timers: both live as long as it.
      struct Held {
        std::shared_ptr<state::PreferenceComponent> component;
        std::shared_ptr<async::TimerFactory> timers;
        std::shared_ptr<state::PreferenceStore> store;
      };
      auto held = std::make_shared<Held>();
      held->timers = ref.read(containerTimersProvider);
      const QString home = platform::applicationSupportDirectory();
      held->component = std::make_shared<state::PreferenceFileComponent>([home] { return home; });
      held->store = std::make_shared<state::PreferenceStore>(*held->component, *held->timers);
      return std::shared_ptr<state::PreferenceStore>(held, held->store.get());
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<WindowController>> windowControllerProvider =
    afterSystem<WindowController>("windowControllerProvider", kWindowMissing);
const state::Provider<std::shared_ptr<RenderController>> renderControllerProvider =
    afterSystem<RenderController>("renderControllerProvider", kRenderMissing);
const state::Provider<std::shared_ptr<ReservedService>> reservedServiceAProvider = reserved("reservedServiceAProvider");
const state::Provider<std::shared_ptr<ReservedService>> reservedServiceBProvider = reserved("reservedServiceBProvider");

}  // namespace qirvo::shell
