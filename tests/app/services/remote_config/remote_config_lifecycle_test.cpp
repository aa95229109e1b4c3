// The loading-config step and the lifecycle hook, over recording fakes of
// what they call.
#include <gtest/gtest.h>

#include "app/services/remote_config/remote_config_lifecycle.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/app/config/wait_task.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;

// Each step adds a word to one shared list, so comparing that list checks both which steps ran and
// in what order.
class RecordingHost : public LoadingConfigStepHost {
 public:
  void setInitPhaseLoadingConfig() override { calls.push_back("phase"); }
  QCoro::Task<void> startRemoteConfig(StateListener listener) override {
    calls.push_back("start");
    state::RemoteConfigState s;
    s.isRemoteSynced = true;
    // The listener runs before this coroutine ends, so the store call falls between "start" and
    // whatever the step does next.
    listener(s);
    co_return;
  }
  void storeRemoteConfigState(const state::RemoteConfigState& s) override {
    // The word shows whether the state sent by startRemoteConfig arrived with its synced flag
    // intact.
    calls.push_back(s.isRemoteSynced ? "store synced" : "store");
  }
  void handFullLogoutToAuth() override { calls.push_back("logout handler"); }
  QCoro::Task<void> initAuthOnStartup() override {
    calls.push_back("auth");
    co_return;
  }
  std::vector<std::string> calls;
};

TEST(LoadingConfigStep, SetsThePhaseStartsRemoteConfigStoringItsStatesThenRestoresTheLogin) {
  RecordingHost host;
  waitOrThrow(runLoadingConfigStep(host));
  // The logout handler is handed over before the login is restored, and both wait until remote
  // config has started.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"phase", "start", "store synced", "logout handler", "auth"}));
}

// Records the steps that act. The two questions about the root and the app are answered from plain
// fields and leave no trace in the list.
class RecordingTargets : public LifecycleHookTargets {
 public:
  bool rootDisposed() const override { return disposed; }
  bool resumeRendering() override {
    calls.push_back("render");
    return true;
  }
  bool appIsInit() const override { return init; }
  QCoro::Task<void> vpnOnAppResumed() override {
    calls.push_back("vpn");
    co_return;
  }
  void checkTokenOnResume() override { calls.push_back("token"); }
  RemoteConfig* remoteConfig() override {
    calls.push_back("remote config");
    // With null here the hook has to finish without a remote config to refresh.
    return nullptr;
  }
  bool disposed = false;
  bool init = true;
  std::vector<std::string> calls;
};

TEST(LifecycleHook, OnlyAResumedLiveRootRunsTheResumeSteps) {
  struct Row {
    AppLifecycleState state;
    bool disposed;
    bool init;
    std::vector<std::string> calls;
  };
  // An app that is not yet initialised skips only the vpn step. A disposed root, or a state other
  // than resumed, runs nothing.
  const std::vector<Row> rows = {
      {AppLifecycleState::resumed, false, true, {"render", "vpn", "token", "remote config"}},
      {AppLifecycleState::resumed, false, false, {"render", "token", "remote config"}},
      {AppLifecycleState::resumed, true, true, {}},
      {AppLifecycleState::inactive, false, true, {}},
      {AppLifecycleState::hidden, false, true, {}},
      {AppLifecycleState::paused, false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(appLifecycleStateName(row.state).toStdString());
    // Cleared for each row, so a line left by an earlier row cannot satisfy the log check below.
    shell::viewerLogBuffer().clear();
    RecordingTargets t;
    t.disposed = row.disposed;
    t.init = row.init;
    waitOrThrow(onLifecycleChanged(t, row.state));
    EXPECT_EQ(t.calls, row.calls);
    // The state change is logged even when no step runs, as for the disposed root.
    EXPECT_TRUE(shell::viewerLogBuffer().lines().join("\n").contains("[APP] " + appLifecycleStateName(row.state)));
  }
  EXPECT_EQ(appLifecycleStateOf(Qt::ApplicationActive), AppLifecycleState::resumed);
  EXPECT_EQ(appLifecycleStateOf(Qt::ApplicationInactive), AppLifecycleState::inactive);
  EXPECT_EQ(appLifecycleStateOf(Qt::ApplicationHidden), AppLifecycleState::hidden);
  // Qt's suspended state is the one that maps to paused.
  EXPECT_EQ(appLifecycleStateOf(Qt::ApplicationSuspended), AppLifecycleState::paused);
}

}  // namespace
}  // namespace qirvo::services
