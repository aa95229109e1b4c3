#include "app/services/remote_config/remote_config_lifecycle.h"

#include <QGuiApplication>

#include "app/services/remote_config/remote_config.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::services {

LoadingConfigStepHost::~LoadingConfigStepHost() = default;
LifecycleHookTargets::~LifecycleHookTargets() = default;

QCoro::Task<void> runLoadingConfigStep(LoadingConfigStepHost& host) {
  host.setInitPhaseLoadingConfig();
  LoadingConfigStepHost::StateListener listener = [&host](const state::RemoteConfigState& s) {
    host.storeRemoteConfigState(s);
  };
  co_await host.startRemoteConfig(std::move(listener));
  host.handFullLogoutToAuth();
  co_await host.initAuthOnStartup();
}

QString appLifecycleStateName(AppLifecycleState s) {
  switch (s) {
    case AppLifecycleState::resumed: return QStringLiteral("resumed");
    case AppLifecycleState::inactive: return QStringLiteral("inactive");
    case AppLifecycleState::hidden: return QStringLiteral("hidden");
    case AppLifecycleState::paused: return QStringLiteral("paused");
    case AppLifecycleState::detached: return QStringLiteral("detached");
  }
  return QStringLiteral("detached");
}

AppLifecycleState appLifecycleStateOf(Qt::ApplicationState s) {
  switch (s) {
    case Qt::ApplicationActive: return AppLifecycleState::resumed;
    case Qt::ApplicationInactive: return AppLifecycleState::inactive;
    case Qt::ApplicationHidden: return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended: return AppLifecycleState::paused;
  }
  return AppLifecycleState::detached;
}

QCoro::Task<void> onLifecycleChanged(LifecycleHookTargets& targets, AppLifecycleState s) {
  shell::appLogger().tagInfo(QStringLiteral("APP"), appLifecycleStateName(s));
  if (s != AppLifecycleState::resumed || targets.rootDisposed()) co_return;
  targets.resumeRendering();
  if (targets.appIsInit()) co_await targets.vpnOnAppResumed();
  targets.checkTokenOnResume();
  if (RemoteConfig* rc = targets.remoteConfig()) rc->refreshIfDue();
}

void followApplicationState(QGuiApplication& app, std::function<void(AppLifecycleState)> hook) {
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                   [hook = std::move(hook)](Qt::ApplicationState s) { hook(appLifecycleStateOf(s)); });
}

}  // namespace qirvo::services
