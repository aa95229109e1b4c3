/*
 * The objects behind the window's root layers are built outermost first and stopped in the
 * opposite order. build() hands them one shared RootLayerContext, which finds the navigator's
 * context at each use, so layers can start before a navigator has one. Free functions gather the
 * core supervisor's dependencies and start the proxy sync from the container's providers. Seams
 * let a caller replace the lifecycle, the supervisor's dependencies and the connectivity client;
 * otherwise defaults are made here. Many objects hold bare pointers or references to others, so
 * the order of members and of disposal matters.
 */
#include "app/shell/ui/root_layers.h"

#include <QShortcut>
#include <QWindow>

#include "app/config/apply/config_apply_service.h"
#include "app/core/process/stdio_process_core_base.h"
#include "app/core/recovery/core_liveness_query.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/core/supervision/app_lifecycle.h"
#include "app/core/supervision/core_error_dialogs.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/network/conflict/core_log_conflict_reporter.h"
#include "app/network/connectivity/connectivity_client.h"
#include "app/network/connectivity/connectivity_listener.h"
#include "app/network/connectivity/desktop_connectivity.h"
#include "app/network/connectivity/local_address.h"
#include "app/network/system_proxy/system_proxy_providers.h"
#include "app/network/system_proxy/system_proxy_sync.h"
#include "app/proxies/service/proxies_service.h"
#include "app/shell/crash/process_crash_sinks.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/tray/view/tray_component.h"
#include "app/shell/ui/app_media_scope.h"
#include "app/shell/window/window_controller.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/persist/persist_providers.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

// A null window leaves shortcut_ null. The container is held weakly, so the shortcut does not
// prolong its life.
CloseWindowShortcut::CloseWindowShortcut(std::weak_ptr<state::ProviderContainer> container, QWindow* window)
    : container_(std::move(container)) {
  if (!window) return;
  // The window is the parent and may delete the shortcut first; the QPointer then reads null and
  // the delete in the destructor does nothing.
  shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
  shortcut_->setAutoRepeat(true);
  // The shortcut is also the connection's context object. The destructor deletes it, so the
  // captured `this` is not called after this object is gone.
  QObject::connect(shortcut_, &QShortcut::activated, shortcut_, [this] { activate(); });
}

CloseWindowShortcut::~CloseWindowShortcut() { delete shortcut_.data(); }

QShortcut* CloseWindowShortcut::shortcut() const { return shortcut_.data(); }

void CloseWindowShortcut::activate() {
  const std::shared_ptr<state::ProviderContainer> c = container_.lock();
  // Keys pressed after the container has gone or been disposed are ignored; nothing is read from a
  // disposed container.
  if (!c || c->disposed()) return;
  if (const std::shared_ptr<WindowController> window = c->read(windowControllerProvider))
    async::spawnGuarded([window]() -> QCoro::Task<> { co_await window->hideToTray(); }, "CloseWindowShortcut");
}

ui::ViewContextPtr RootLayerContext::current() const {
  // ended_ is tested first, so after end() the container reference is not touched, even if the
  // container no longer exists.
  if (ended_ || container_.disposed()) return nullptr;
  const std::shared_ptr<ui::NavigatorHandle> navigator = container_.read(ui::uiContextProvider).navigator;
  return navigator ? navigator->context() : nullptr;
}

// False in three cases: the layers have ended, the navigator has no context, or that context is
// itself unmounted.
bool RootLayerContext::mounted() const {
  const ui::ViewContextPtr context = current();
  return context && context->mounted();
}

ui::AppMessageOverlay* RootLayerContext::messageOverlay() const {
  const ui::ViewContextPtr context = current();
  return context ? context->messageOverlay() : nullptr;
}

QCoro::Task<std::optional<QVariant>> RootLayerContext::pushDialog(ui::DialogContent content, ui::DialogRoute route) {
  // The coroutine holds this context until the dialog closes, so a change of navigator meanwhile
  // does not take it away. Without a context the result is nullopt and no dialog is shown.
  const ui::ViewContextPtr context = current();
  if (!context) co_return std::nullopt;
  auto pushing = context->pushDialog(std::move(content), route);
  co_return co_await pushing;
}

core::CoreSupervisor::Dependencies coreSupervisorDependencies(state::ProviderContainer& container,
                                                              core::AppLifecycle* lifecycle,
                                                              core::CoreErrorDialogs* dialogs,
                                                              std::shared_ptr<ui::ViewContext> context) {
  // Every object here is kept by its keep-alive provider for the container's life.
  core::CoreSupervisor::Dependencies deps;
  deps.dispatcher = container.read(core::coreEventDispatcherProvider).get();
  deps.client = container.read(core::coreProcessProvider).get();
  deps.health = container.read(core::coreHealthMonitorProvider).get();
  deps.recovery = container.read(core::coreRecoveryUseCaseProvider).get();
  deps.crash = container.read(crashManagerProvider).get();
  deps.timers = container.read(containerTimersProvider).get();
  deps.debouncer = container.read(core::debouncerProvider).get();
  deps.frames = container.read(ui::uiFrameSchedulerProvider).get();
  deps.lifecycle = lifecycle;
  deps.dialogs = dialogs;
  deps.conflictReporter = container.read(network::conflictEvidenceDetectorsProvider).get();
  deps.applier = container.read(config::coreConfigApplierProvider).get();
  deps.applyService = container.read(config::configApplyServiceProvider);
  deps.guard = container.read(ui::asyncGuardProvider);
  state::ProviderContainer* c = &container;
  // The system is looked up at each call, so a missing value does not stop the dependencies from
  // being built; it throws only when the function is used.
  deps.system = [c]() -> System {
    const std::shared_ptr<System> system = c->read(systemProvider);
    if (!system) throw std::logic_error("System requested before initialization");
    return *system;
  };
  deps.updateGroups = [c]() -> QCoro::Task<> {
    // The disposed check comes before the read because this may run late, when the container has
    // already been shut down.
    const std::shared_ptr<proxies::ProxiesService> proxies = c->disposed() ? nullptr : c->read(proxies::proxiesServiceProvider);
    if (!proxies) co_return;
    auto updating = proxies->updateGroups();
    co_await updating;
  };
  deps.ownContext = std::move(context);
  return deps;
}

std::unique_ptr<network::SystemProxySync> startSystemProxySync(state::ProviderContainer& container,
                                                               ui::ViewContextPtr context) {
  // Made here, it fills the process's slot that the sync and the exit's clear
  // write through; without it both found no platform and wrote nothing.
  container.read(network::macosSystemProxyProvider);
  const std::shared_ptr<core::ProxyModeNotifier> mode = container.read(core::proxyModeNotifierProvider);
  // The sync is given a bare pointer to the notifier, and the local share ends with this function,
  // so the provider has to keep the notifier alive.
  auto sync = std::make_unique<network::SystemProxySync>(
      container, network::SystemProxySync::Dependencies{.proxyMode = mode.get(), .context = std::move(context)});
  sync->initState();
  return sync;
}

RootLayers::RootLayers(std::shared_ptr<state::ProviderContainer> container, RootLayerSeams seams)
    : container_(std::move(container)), seams_(std::move(seams)) {}

RootLayers::~RootLayers() { dispose(); }

void RootLayers::build() {
  if (built_ || disposed_) return;
  built_ = true;
  state::ProviderContainer& container = *container_;
  context_ = std::make_shared<RootLayerContext>(container);
  core::AppLifecycle* lifecycle = seams_.lifecycle;
  // A given lifecycle is borrowed, a default one is owned. ownLifecycle_ is declared before the
  // layers that point to it and is therefore destroyed after them.
  if (!lifecycle) {
    ownLifecycle_ = std::make_unique<core::QtAppLifecycle>();
    lifecycle = ownLifecycle_.get();
  }

  // 3.
  mediaScope_ = std::make_unique<AppMediaScope>(container);
  mediaScope_->bind(seams_.font);
  // 4.
  if (seams_.windowEvents.listen) {
    windowListener_ = std::make_unique<WindowEventListener>(container, seams_.windowEvents);
    windowListener_->start();
  }
  // 5.
  tray_ = std::make_unique<TrayComponent>();
  tray_->attach(container);
  // 6.
  systemProxySync_ = startSystemProxySync(container, context_);
  // 7.
  root_ = std::make_unique<AppRoot>(container, seams_.mounted, seams_.root);
  root_->start();
  // 8.
  if (seams_.supervisor) {
    coreSupervisor_ = std::make_unique<core::CoreSupervisor>(container, seams_.supervisor(container, lifecycle, context_));
  } else {
    // The dialogs must exist before the supervisor, which gets a bare pointer to them. Their
    // earlier place among the members also makes them outlive it.
    errorDialogs_ = std::make_unique<core::CoreErrorDialogs>(core::CoreErrorDialogs::Dependencies{
        .container = &container, .lifecycle = lifecycle, .reporter = processCrashEventReporter()});
    coreSupervisor_ = std::make_unique<core::CoreSupervisor>(
        container, coreSupervisorDependencies(container, lifecycle, errorDialogs_.get(), context_));
  }
  // 9.
  std::shared_ptr<network::ConnectivityClient> client = seams_.connectivity;
  // The client comes from the seam, else from the host messenger. If neither exists, localIp_ and
  // connectivity_ stay null and the layer is left out. Only StateError is taken to mean no
  // messenger; other exceptions leave build().
  if (!client) {
    platform::Messenger* messenger = nullptr;
    try {
      messenger = container.read(state::hostMessengerProvider);
    } catch (const state::StateError&) {
      // No host channel in this container: no connectivity to follow.
    }
    if (messenger) client = network::ConnectivityClient::of(*messenger);
  }
  if (client) {
    std::shared_ptr<async::TimerFactory> timers = container.read(containerTimersProvider);
    localIp_ = std::make_shared<network::LocalIpRefresher>(container, *timers,
                                                           std::make_shared<network::SystemLocalInterfaces>());
    // A strong pointer in the callback would let it keep the container alive; the weak one lets a
    // late network change find it gone and return.
    std::weak_ptr<state::ProviderContainer> weak = container_;
    std::shared_ptr<network::LocalIpRefresher> localIp = localIp_;
    auto onChanged = [weak, localIp](network::ConnectionKinds kinds) -> QCoro::Task<> {
      const std::shared_ptr<state::ProviderContainer> c = weak.lock();
      if (!c || c->disposed()) co_return;
      const std::shared_ptr<core::VpnCore> core = c->read(core::vpnCoreProvider);
      const std::shared_ptr<core::VpnController> vpn = c->read(core::vpnControllerProvider);
      if (!core || !vpn) co_return;
      // Captures live in the closure, not in the coroutine's frame, so they are all read before
      // the first wait. The local shares of the core and the controller stay in the frame, which
      // keeps both valid until the reaction ends.
      auto reacting = network::onDesktopConnectivityChanged(std::move(kinds), *core, *vpn, *localIp);
      co_await reacting;
    };
    connectivity_ = std::make_unique<network::ConnectivityListener>(client, std::move(onChanged),
                                                                    container.read(crashManagerProvider).get());
    connectivity_->initState();
  }
  // 10.
  closeShortcut_ = std::make_unique<CloseWindowShortcut>(container_, seams_.shortcutWindow);
}

void RootLayers::dispose() {
  // A call before build() returns without setting disposed_, so building is still possible
  // afterwards.
  if (!built_ || disposed_) return;
  disposed_ = true;
  // Inside out.
  closeShortcut_.reset();
  if (connectivity_) connectivity_->dispose();
  if (coreSupervisor_) coreSupervisor_->dispose();
  if (root_) root_->dispose();
  if (systemProxySync_) systemProxySync_->dispose();
  if (tray_) tray_->dispose();
  if (windowListener_) windowListener_->dispose();
  // The context ends last, so layers being stopped above can still use it.
  if (context_) context_->end();
}

}  // namespace qirvo::shell
