#pragma once
// The few core steps the rest of the application needs: give the core
// executable the privileges the proxy mode asks for, start the core process and
// publish its status, initialise it, reconnect it quietly after a loss, prepare
// it for a VPN start, and poll its traffic. AppState.coreStatus and
// AppState.startupErrorMessage follow what happened; the set-up flag is held
// while a preparation or a quiet reconnect runs.
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "app/core/controller/core_controller.h"
#include "app/core/lifetime_token.h"
#include "app/state/enums/core_enums.h"
#include "app/state/enums/core_outcome_enums.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class AdminPermissionService;
class CoreErrorDialogPresenter;
class CoreExecutor;
class DnsReconciler;
class ProxyModeNotifier;

using state::PreloadStatus;
using state::SetupStatus;
using state::SilentReconnectOutcome;

struct CorePreloadResult {
  PreloadStatus status = PreloadStatus::ok;
  std::optional<QString> message;  // the reason when failed

  static const CorePreloadResult& ok();
  static CorePreloadResult failed(QString message);
  bool isOk() const { return status == PreloadStatus::ok; }
  // "CorePreloadResult(status: _PreloadStatus.failed, message: ...)".
  QString toString() const;
  bool operator==(const CorePreloadResult&) const = default;
};

struct CoreSetupResult {
  SetupStatus status = SetupStatus::ok;
  std::optional<CoreInitFailure> failure;

  static const CoreSetupResult& ok();
  static CoreSetupResult failed(CoreInitFailure failure);
  bool isOk() const { return status == SetupStatus::ok; }
  // "CoreSetupResult(status: _SetupStatus.failed, failure: ...)".
  QString toString() const;
  bool operator==(const CoreSetupResult&) const = default;
};

class CoreLifecycleService {
 public:
  struct Collaborators {
    AdminPermissionService* admin = nullptr;
    ProxyModeNotifier* proxyMode = nullptr;
    // Runs the minimum wait of a preload.
    async::TimerFactory* timers = nullptr;
    // The macOS DNS manager when this platform has one (asked at each set-up).
    std::function<DnsReconciler*()> dnsManager;
    CoreErrorDialogPresenter* errorDialog = nullptr;
    // The in-app message; ui::showAppMessage when empty.
    std::function<void(const ui::ViewContext&, const QString&)> showAppMessage;
  };

  // The container holds the runtime state, the settings and the set-up flag.
  CoreLifecycleService(state::ProviderContainer& container, CoreController& controller, CoreExecutor& executor,
                       Collaborators collaborators);
  ~CoreLifecycleService();
  CoreLifecycleService(const CoreLifecycleService&) = delete;
  CoreLifecycleService& operator=(const CoreLifecycleService&) = delete;

  // A preload outside service mode lasts at least this long when asked to.
  static constexpr std::chrono::milliseconds kPreloadMinimum{300};
  static constexpr const char* kForcedPermissionFailure = "macOS DNS 残留恢复失败：需要管理员权限，未完成授权";

  // Privileges, then the core process; publishes the core status. An error of
  // the permission step propagates.
  QCoro::Task<CorePreloadResult> preload(bool waitMinimum, bool force = false);
  // True: go on (with TUN, or without it when not forced).
  QCoro::Task<bool> ensureAdminPermission(bool force);
  // Switching TUN on while running: true when the core is owned by root now.
  QCoro::Task<bool> ensureTunPermission();
  // Initialises the core when it is not, then lets the DNS manager catch up.
  QCoro::Task<CoreSetupResult> setupCore(ui::ViewContextPtr context = nullptr);
  QCoro::Task<bool> setupCoreOk(ui::ViewContextPtr context = nullptr);
  // Nothing unless the core is disconnected; holds the set-up flag throughout.
  QCoro::Task<SilentReconnectOutcome> silentReconnect();
  // silentReconnect as the executor operation "reconnect" when disconnected.
  QCoro::Task<SilentReconnectOutcome> reconnectIfDisconnected();
  QCoro::Task<bool> ensureCoreReady(ui::ViewContextPtr context, bool force = false);
  // Ready, then onReady (not awaited), then set up; holds the set-up flag.
  QCoro::Task<bool> prepareCore(ui::ViewContextPtr context, std::function<void()> onReady = {});
  // prepareCore as the executor operation "connect".
  QCoro::Task<bool> connect(ui::ViewContextPtr context, std::function<void()> onReady = {});
  // One traffic sample and the total, into the runtime state.
  QCoro::Task<> pollTraffic();

 private:
  QCoro::Task<CorePreloadResult> startCore(bool waitMinimum);
  void setCoreStatus(state::CoreStatus status, std::optional<QString> startupError);
  AdminPermissionService& installationService() const;
  void beginSetup();
  void endSetup();

  state::ProviderContainer& container_;
  CoreController& controller_;
  CoreExecutor& executor_;
  Collaborators collaborators_;
  LifetimeAnchor<CoreLifecycleService> lifetime_{*this};
};

}  // namespace qirvo::core
