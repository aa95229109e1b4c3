/*
 * Carries the root shell from its first service reads to disposal. startupWork registers for crash
 * records, queues the initializer behind the first frame and arms the refresh timer. The callbacks
 * hold the shared State weakly and give up once it is gone or marked disposed. A coroutine that
 * has begun holds it strongly, so work in flight can outlast the AppShellStartup object.
 */
#include "app/shell/init/app_shell_startup.h"

#include "app/config/apply/config_apply_service.h"
#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/services/deeplink/app_links_listener.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/crash/crash_manager.h"
#include "app/services/crash/runtime_crash_dialog.h"
#include "app/shell/init/app_initializer.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/startup_health_check.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

using async::spawnGuarded;

// Separate from the shell so that running coroutines can share ownership of it. The container is a
// bare pointer and must outlive those coroutines too, not just the shell.
struct AppShellStartup::State {
  state::ProviderContainer* container = nullptr;
  std::shared_ptr<async::TimerFactory> timers;
  std::shared_ptr<services::AppLinksListener> links;
  std::shared_ptr<core::AppController> appController;
  std::shared_ptr<CrashManager> crashManager;
  std::optional<int> crashListener;
  std::unique_ptr<async::Timer> refreshTimer;
  bool disposed = false;
};

AppShellStartup::AppShellStartup(state::ProviderContainer& container, std::shared_ptr<async::TimerFactory> timers)
    : state_(std::make_shared<State>()) {
  state_->container = &container;
  state_->timers = timers ? std::move(timers) : container.read(containerTimersProvider);
}

// Unlike dispose, this does not start the application's exit. A coroutine still holding State
// finds disposed set when it resumes and arms no new timer.
AppShellStartup::~AppShellStartup() {
  state_->disposed = true;
  state_->refreshTimer.reset();
  if (state_->crashListener && state_->crashManager) state_->crashManager->removeRecordListener(*state_->crashListener);
}

void AppShellStartup::startupWork() {
  state::ProviderContainer& c = *state_->container;
  c.read(systemProvider);
  state_->links = c.read(services::appLinksListenerProvider);
  state_->appController = c.read(core::appControllerProvider);
  c.read(eagerServicesProvider);
  c.read(ui::uiContextProvider);
  c.read(core::startupHealthCheckProvider)->run();

  state_->crashManager = c.read(crashManagerProvider);
  std::weak_ptr<State> weak = state_;
  // State owns the crash manager, which keeps this callback, so a strong capture would form a
  // cycle and neither would be freed.
  state_->crashListener = state_->crashManager->addRecordListener([weak](const CrashRecord& record) {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->disposed) return;
    std::shared_ptr<RuntimeCrashDialog> dialog = s->container->read(runtimeCrashDialogProvider);
    spawnGuarded(dialog->showRuntimeCrashDialog(record), "showRuntimeCrashDialog");
  });

  c.read(ui::uiFrameSchedulerProvider)->addPostFrameCallback([weak] {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->disposed) return;
    spawnGuarded(runInitializer(s), "AppShell.runInitializerAfterFirstFrame");
  });
  scheduleHourlyRefresh();
}

QCoro::Task<void> AppShellStartup::runInitializerAfterFirstFrame() { co_await runInitializer(state_); }

QCoro::Task<void> AppShellStartup::runInitializer(std::shared_ptr<State> s) {
  if (s->disposed) co_return;
  const ui::UiContext ui = s->container->read(ui::uiContextProvider);
  ui::ViewContextPtr context = ui.navigator ? ui.navigator->context() : nullptr;
  if (!context) co_return;
  std::shared_ptr<AppInitializer> initializer = s->container->read(appInitializerProvider);
  co_await initializer->run(context);
}

void AppShellStartup::scheduleHourlyRefresh() { arm(state_); }

void AppShellStartup::arm(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  // Assigning replaces the previous timer, so at most one is held. The hour counts from the end of
  // a refresh: one that starts at 60 min and takes 2 min puts the next at 122 min, so a slow
  // refresh is not overtaken by its successor.
  state->refreshTimer = state->timers->singleShot(kHourlyRefresh, [weak] {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->disposed) return;
    spawnGuarded(hourlyRefresh(s), "AppShell.scheduleHourlyRefresh");
  });
}

QCoro::Task<void> AppShellStartup::hourlyRefresh(std::shared_ptr<State> s) {
  try {
    std::shared_ptr<config::ConfigApplyService> apply = s->container->read(config::configApplyServiceProvider);
    const config::ApplyConfigFlags flags{.forceUpdate = true, .silence = true, .skipIfConfigUnchanged = true};
    co_await apply->applyConfig(flags);
  } catch (...) {
    appLogger().tagInfo(QStringLiteral("APP"), QStringLiteral("Auto refresh subscription failed: ") +
                                                   describeErrorForLog(std::current_exception()));
  }
  // Sits after the catch so that a failed refresh also arms the next one. disposed is read again
  // because dispose may have run during the await.
  if (!s->disposed) arm(s);
}

bool AppShellStartup::mounted() const { return !state_->disposed; }

// The pointer is null until the first arming and after dispose, hence the test before isActive.
bool AppShellStartup::refreshArmed() const { return state_->refreshTimer && state_->refreshTimer->isActive(); }

// A second call returns at once, so exit is started at most once. Clearing crashListener keeps the
// destructor from removing the same registration again. If startupWork never ran, appController is
// null and no exit is started.
void AppShellStartup::dispose() {
  if (state_->disposed) return;
  state_->disposed = true;
  state_->refreshTimer.reset();
  if (state_->crashListener && state_->crashManager) state_->crashManager->removeRecordListener(*state_->crashListener);
  state_->crashListener.reset();
  if (state_->appController) spawnGuarded(state_->appController->exit(), "AppShell.dispose");
}

}  // namespace qirvo::shell
