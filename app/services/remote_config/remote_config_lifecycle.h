#pragma once
// Where the remote configuration meets the start-up sequence and the
// application's lifecycle: the loading-config step, and the root's hook that
// refreshes the features when the application comes back to the foreground.
// Both reach what they call through narrow interfaces the shell fills.
#include <QCoroTask>
#include <QString>

#include <functional>

#include "app/state/models/remote_config_state.h"

class QGuiApplication;

namespace qirvo::services {

class RemoteConfig;

class LoadingConfigStepHost {
 public:
  using StateListener = std::function<void(const state::RemoteConfigState&)>;
  virtual ~LoadingConfigStepHost();
  virtual void setInitPhaseLoadingConfig() = 0;
  // RemoteConfig's start with a listener for every published state.
  virtual QCoro::Task<void> startRemoteConfig(StateListener listener) = 0;
  // Writes a published state into the state store.
  virtual void storeRemoteConfigState(const state::RemoteConfigState& s) = 0;
  virtual void handFullLogoutToAuth() = 0;
  virtual QCoro::Task<void> initAuthOnStartup() = 0;
};

// Phase, remote configuration (every published state stored), then the saved login.
QCoro::Task<void> runLoadingConfigStep(LoadingConfigStepHost& host);

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };
QString appLifecycleStateName(AppLifecycleState s);
// The platform's application state as a lifecycle state.
AppLifecycleState appLifecycleStateOf(Qt::ApplicationState s);

class LifecycleHookTargets {
 public:
  virtual ~LifecycleHookTargets();
  virtual bool rootDisposed() const = 0;
  // False when there is no render controller.
  virtual bool resumeRendering() = 0;
  virtual bool appIsInit() const = 0;
  virtual QCoro::Task<void> vpnOnAppResumed() = 0;
  virtual void checkTokenOnResume() = 0;
  // The process-wide instance, when it exists.
  virtual RemoteConfig* remoteConfig() = 0;
};

// Logs the state; on resumed (and a root still there) resumes rendering, the
// VPN's resume step when initialised, the token check and a due refresh.
QCoro::Task<void> onLifecycleChanged(LifecycleHookTargets& targets, AppLifecycleState s);

// Runs the hook for every change of the platform's application state.
void followApplicationState(QGuiApplication& app, std::function<void(AppLifecycleState)> hook);

}  // namespace qirvo::services
