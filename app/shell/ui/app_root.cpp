/*
 * Ties account, proxy, DNS and window services together through hooks and provider listeners.
 * start installs two hooks on the auth service and then the subscriptions; from there control
 * arrives by callback, and dispose takes both away again. Callbacks that can run late carry a
 * shared copy of the disposed flag and test it before they touch this object. The lifecycle
 * handler gets this object as its target and calls back into the overrides for rendering, VPN and
 * token checks.
 */
#include "app/shell/ui/app_root.h"

#include "app/account/auth_service.h"
#include "app/account/session/auth_state_notifier.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/network/system_proxy/system_proxy_providers.h"
#include "app/proxies/service/proxies_service.h"
#include "app/services/remote_config/remote_config_start.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/frame_scheduler.h"
#include "app/shell/window/window_controller.h"
#include "app/shell/timers/render_controller.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/format/measure.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/ports/navigator_handle.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

namespace {

// Only a finished value that carries an app token counts; a loading or failed one is treated as
// logged out.
bool loggedIn(const state::AsyncValue<account::AuthState>& value) {
  return value.kind() == state::AsyncValue<account::AuthState>::Kind::data && value.valueOrNull() &&
         value.valueOrNull()->appToken.has_value();
}

void logApp(const QString& line) { AppLogger::logInfo(QStringLiteral("APP"), line); }

}  // namespace

AppRoot::AppRoot(state::ProviderContainer& container, std::function<bool()> mounted, AppRootSeams seams)
    : container_(container), mounted_(std::move(mounted)), seams_(std::move(seams)) {}

AppRoot::~AppRoot() { dispose(); }

void AppRoot::start() {
  if (started_) return;
  started_ = true;
  const std::shared_ptr<account::AuthService> auth = container_.read(account::authServiceProvider);
  // The listener at the end of start reports changes only, so the starting value is read here.
  isInit_ = container_.read(state::runtimeAppStateProvider).isInit;

  // The hooks are stored in the auth service and may outlive this object. Their own copy of the
  // pointer keeps the flag readable after the object is gone.
  const std::shared_ptr<bool> disposed = disposed_;
  auth->setOnLogout([this, disposed]() -> QCoro::Task<void> {
    if (*disposed) co_return;
    auto running = onLogout();
    co_await running;
  });
  auth->setOnLoginSuccess([this, disposed] {
    if (!*disposed) onLoginSuccess();
  });

  // 1. A new view width: the measured heights go after the frame.
  const std::shared_ptr<ui::MeasureCache> cache = container_.read(ui::measureCacheProvider);
  subscriptions_.push_back(container_.listen(state::layoutChangeProvider, [this, disposed, cache](const double* previous,
                                                                                                const double& next) {
    if (previous && *previous == next) return;
    FrameScheduler* frames = seams_.frames ? seams_.frames : container_.read(ui::uiFrameSchedulerProvider).get();
    // Copied so that the frame callback captures the flag, the function and the cache but not
    // this, which may be destroyed before the frame ends.
    std::function<bool()> mounted = mounted_;
    frames->addPostFrameCallback([disposed, mounted, cache] {
      if (*disposed || (mounted && !mounted())) return;
      cache->clear();
    });
  }));
  // 2. The proxies page, the sort number or the sort type changed.
  subscriptions_.push_back(container_.listen(
      state::needUpdateGroupsProvider,
      [this, disposed](const state::GroupRefreshSignal*, const state::GroupRefreshSignal&) {
        if (*disposed) return;
        const std::shared_ptr<proxies::ProxiesService> proxies = container_.read(proxies::proxiesServiceProvider);
        if (proxies) async::spawnGuarded(proxies->updateGroups(), "updateGroups");
      }));
  // 3. A login (not a token refresh) opens the dashboard.
  subscriptions_.push_back(container_.listen(
      account::authStateProvider,
      [this](const state::AsyncValue<account::AuthState>* previous, const state::AsyncValue<account::AuthState>& next) {
        // Going from no token to a token opens the dashboard; going from one token to another does
        // not, as both values count as logged in. With no previous value, a logged-in one counts
        // as a login.
        if (loggedIn(next) && !(previous && loggedIn(*previous)))
          container_.readNotifier(state::runtimeAppStateProvider)->toPage(state::PageLabel::dashboard);
      }));
  // 4. Another API base: the credentials follow it. The sync reads the
  // endpoints again, which cannot be read while their rebuild is still telling
  // its listeners: it runs once the rebuild has ended.
  subscriptions_.push_back(container_.listen(
      services::siteEndpointsProvider.select([](const services::SiteEndpoints& e) { return e.apiBaseUrl; }),
      [this, disposed](const std::string*, const std::string&) {
        async::callSoon([this, disposed] {
          // The call runs later, so either this object or the container may have been disposed by
          // then; the flag is tested first because container_ is reached through this object.
          if (!*disposed && !container_.disposed()) container_.read(account::authServiceProvider)->syncCredentials();
        });
      }));
  // 5. The system DNS capture, only in a process with a window and a DNS manager.
  if (container_.read(windowControllerProvider) && container_.read(network::macosDnsManagerProvider)) {
    container_.read(network::macosDnsManagerProvider)->ensureLoadedQueued().markHandled();
    // Applied once by hand, because the listener below reports only later changes.
    syncSystemDnsCapture(container_.read(network::autoSetSystemDnsStateProvider));
    subscriptions_.push_back(container_.listen(
        network::autoSetSystemDnsStateProvider,
        [this](const std::pair<bool, bool>*, const std::pair<bool, bool>& flags) { syncSystemDnsCapture(flags); }));
  }
  // 6.
  subscriptions_.push_back(container_.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.isInit; }),
      [this](const bool*, const bool& next) { isInit_ = next; }));
}

void AppRoot::syncSystemDnsCapture(std::pair<bool, bool> flags) {
  const std::shared_ptr<network::MacosDnsManager> dns = container_.read(network::macosDnsManagerProvider);
  if (!dns) return;
  // Capture needs both flags: (true, true) enables it, while (true, false), (false, true) and
  // (false, false) all restore. Since start calls this too, a launch without both flags begins
  // with a restore.
  async::Future<void> operation = flags.first && flags.second ? dns->enableCapture() : dns->restoreAll();
  // Its owner logs a failure.
  operation.markHandled();
}

void AppRoot::dispose() {
  if (*disposed_) return;
  *disposed_ = true;
  // The hooks are taken back only if start installed them, and only while the container can still
  // be read.
  if (started_ && !container_.disposed()) {
    if (const std::shared_ptr<account::AuthService> auth = container_.read(account::authServiceProvider)) {
      auth->setOnLogout({});
      auth->setOnLoginSuccess({});
    }
  }
  subscriptions_.clear();
}

void AppRoot::onHover() {
  if (!*disposed_) resumeRendering();
}

bool AppRoot::resumeRendering() {
  const std::shared_ptr<RenderController> render = container_.read(renderControllerProvider);
  if (!render) return false;
  // The qualifier is needed: inside this class the plain name finds the member, which takes no
  // argument, and hides the free function.
  shell::resumeRendering(*render);
  return true;
}

QCoro::Task<void> AppRoot::vpnOnAppResumed() {
  const std::shared_ptr<core::VpnController> vpn = container_.read(core::vpnControllerProvider);
  // Without a VPN controller the task simply completes, so the lifecycle handler can await it
  // either way.
  if (!vpn) co_return;
  auto resuming = vpn->onAppResumed();
  co_await resuming;
}

void AppRoot::checkTokenOnResume() { container_.read(account::authServiceProvider)->checkTokenOnResume(); }

services::RemoteConfig* AppRoot::remoteConfig() {
  // A supplied function wins even when it returns null; there is no fallback to the process-wide
  // configuration then.
  if (seams_.remoteConfig) return seams_.remoteConfig();
  return services::currentRemoteConfig().get();
}

QCoro::Task<void> AppRoot::onLifecycleChanged(services::AppLifecycleState state) {
  auto handling = services::onLifecycleChanged(*this, state);
  co_await handling;
}

// The window is shown by a task that is not awaited, so the proxy groups are emptied without
// waiting for it. The check of the flag is repeated here because the method is public and can be
// called without the hook.
QCoro::Task<void> AppRoot::onLogout() {
  if (*disposed_) co_return;
  if (const std::shared_ptr<WindowController> window = container_.read(windowControllerProvider))
    async::spawnGuarded([window]() -> QCoro::Task<> { co_await window->show(); }, "WindowController.show");
  container_.readNotifier(state::runtimeAppStateProvider)->setGroups({});
  logApp(QString::fromUtf8("登出回调: 已显示窗口并清除运行时代理组"));
}

void AppRoot::onLoginSuccess() {
  if (*disposed_) return;
  const std::shared_ptr<ui::NavigatorHandle> navigator = container_.read(ui::uiContextProvider).navigator;
  // Pops until only the root page is left: with two pages above it, the loop runs twice and ends
  // when canPop turns false. The outer test only selects the log line, and a missing navigator is
  // logged like having no pages to close.
  if (navigator && navigator->canPop()) {
    while (navigator->canPop()) navigator->pop();
    logApp(QString::fromUtf8("登录成功回调: 已关闭覆盖页面并返回根页"));
  } else {
    logApp(QString::fromUtf8("登录成功回调: 无覆盖页面"));
  }
}

}  // namespace qirvo::shell
