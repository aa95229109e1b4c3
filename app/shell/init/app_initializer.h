#pragma once
// The start-up work that needs the container, a navigator and possibly
// dialogs, run once the user interface is up and again by the start-up
// screen's retry and skip: launch settings, a DNS restore left by an earlier
// run, the VPN run state, remote configuration and saved login, update
// prompt, managed assets, the remote-configuration followers, the core, the
// TUN permission, the first configuration apply, automatic connection, the
// deep links and a network-conflict check. Progress goes into
// AppState.initPhase, a failure into AppState.startupErrorMessage.
//
//   auto initializer = container.read(appInitializerProvider);
//   co_await initializer->run(navigatorContext);   // a second call meanwhile returns at once
//
// The row is appInitializerProvider (registry_services.h). Work started without waiting (background refresh, link intake, conflict
// check, the TUN message) goes through spawnGuarded.
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "app/services/update/update_prompt.h"
#include "app/shell/init/initializer_services.h"
#include "app/state/enums/shell_enums.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async

namespace qirvo::shell {

inline constexpr const char* kInitTag = "INIT";
inline constexpr std::chrono::milliseconds kTunMessageDelay{500};

class AppInitializer {
 public:
  struct Dependencies {
    std::shared_ptr<InitializerServices> services;
    std::shared_ptr<config::ConfigApplyService> configApply;
    std::shared_ptr<services::DeepLinkCoordinator> deepLinks;
    // LogoutUseCase.execute, looked up when called.
    InitializerServices::Action fullLogout;
    // The TUN message's delay; the container's timers when none.
    std::shared_ptr<async::TimerFactory> timers;
  };

  struct StartupApply {
    bool applied = false;
    bool usedLocalSubscription = false;
    bool operator==(const StartupApply&) const = default;
  };

  AppInitializer(state::ProviderContainer& container, Dependencies deps);
  ~AppInitializer();
  AppInitializer(const AppInitializer&) = delete;
  AppInitializer& operator=(const AppInitializer&) = delete;

  // Never throws unless its own failure handling fails.
  QCoro::Task<void> run(ui::ViewContextPtr context);
  void setInitPhase(state::InitPhase phase);
  bool running() const { return running_; }

  // The steps, in the order run takes them.
  QCoro::Task<void> applyLaunchSettings();
  QCoro::Task<bool> checkDnsRecoveryPending(ui::ViewContextPtr context);
  QCoro::Task<void> runLoadingConfigStep();
  void listenUpdateInfo() { prompt_.listenUpdateInfo(); }
  QCoro::Task<void> checkUpdatePrompt();
  QCoro::Task<void> configureUpdatableAssetsAtStartup();
  void readStartupFollowers();
  QCoro::Task<bool> connectCore(ui::ViewContextPtr context);
  QCoro::Task<void> checkTunPermission();
  QCoro::Task<StartupApply> applyStartupConfig();
  QCoro::Task<void> autoConnect(ui::ViewContextPtr context);
  void refreshSubscriptionInBackground();
  void markUpdateBadge();
  void bindDeepLinks();
  void startConflictCheck();

  const services::UpdatePromptFlow& updatePrompt() const { return prompt_; }

 private:
  class LoadingHost;
  QCoro::Task<void> runSteps(ui::ViewContextPtr context);
  QCoro::Task<void> handleFailure(std::exception_ptr error);
  QCoro::Task<void> showWindow();
  static QCoro::Task<void> backgroundRefresh(std::shared_ptr<InitializerServices> services,
                                             std::shared_ptr<config::ConfigApplyService> configApply,
                                             bool wasLoggedIn);

  state::ProviderContainer& container_;
  Dependencies deps_;
  services::UpdatePromptFlow prompt_;
  std::unique_ptr<async::Timer> tunMessage_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};


extern const state::Provider<std::shared_ptr<AppInitializer>> appInitializerProvider;

}  // namespace qirvo::shell
