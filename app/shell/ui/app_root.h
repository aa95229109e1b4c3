// The app-wide reactions that belong to no screen: the dashboard after a
// login, the window after a logout, the API credentials re-synced, the proxy
// groups refreshed, the system DNS capture switched, the text-measure cache
// cleared, rendering resumed on hover and on return to the foreground.
//
//   AppRoot root(container, mounted);   // mounted: is the root view still there
//   root.start();
//   ...
//   root.dispose();                     // hooks cleared, listeners gone
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/remote_config/remote_config_lifecycle.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::shell {

class FrameScheduler;

struct AppRootSeams {
  // The post-frame hook of the cache reset; none: the UI's.
  FrameScheduler* frames = nullptr;
  // The process-wide remote configuration; none: the one the start made.
  std::function<services::RemoteConfig*()> remoteConfig;
};

class AppRoot final : public services::LifecycleHookTargets {
 public:
  AppRoot(state::ProviderContainer& container, std::function<bool()> mounted, AppRootSeams seams = {});
  ~AppRoot() override;
  AppRoot(const AppRoot&) = delete;
  AppRoot& operator=(const AppRoot&) = delete;

  // Hooks, then the listeners in their order; none fires for the current value.
  void start();
  void dispose();
  bool disposed() const { return *disposed_; }

  // The pointer moved over the window.
  void onHover();
  QCoro::Task<void> onLifecycleChanged(services::AppLifecycleState state);
  QCoro::Task<void> onLogout();
  void onLoginSuccess();

  // The lifecycle hook's targets.
  bool rootDisposed() const override { return *disposed_; }
  bool resumeRendering() override;
  bool appIsInit() const override { return isInit_; }
  QCoro::Task<void> vpnOnAppResumed() override;
  void checkTokenOnResume() override;
  services::RemoteConfig* remoteConfig() override;

 private:
  void syncSystemDnsCapture(std::pair<bool, bool> flags);

  state::ProviderContainer& container_;
  std::function<bool()> mounted_;
  AppRootSeams seams_;
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
  bool isInit_ = false;
  bool started_ = false;
  std::vector<state::ProviderSubscription> subscriptions_;
};

}  // namespace qirvo::shell
