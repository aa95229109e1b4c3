// The full logout: which steps run in which phase, which failures are passed
// over and which reach the caller, and the LOGOUT lines.
#include <gtest/gtest.h>

#include "app/state/stores/settings_providers.h"
#include "tests/app/account/logout/logout_rig.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using state::VpnPhase;

// Each row runs a new rig in one VPN phase with at most one failing step. The stop step, the
// subscription and the selection may fail without ending the logout: the later steps still run and
// the completion line is still written.
TEST(LogoutUseCaseTest, EveryStepRunsAndTheToleratedFailuresAreLogged) {
  const QStringList start{"开始执行登出"};
  // Expected for starting, running and stopping alike, although the text speaks of a running VPN;
  // the stopped phase skips the stop step and its lines.
  const QStringList stop{"VPN 正在运行，正在停止...", "VPN 已停止"};
  const QStringList rest{"删除订阅配置", "清除代理选择状态", "清除运行时代理组状态", "清除认证状态", "登出完成"};
  const struct {
    const char* name;
    VpnPhase phase;
    bool stopFails, subscriptionFails, selectionFails;
    int stops;
    QStringList lines;
  } cases[] = {
      {"stopped", VpnPhase::stopped, false, false, false, 0, start + rest},
      {"starting", VpnPhase::starting, false, false, false, 1, start + stop + rest},
      {"running", VpnPhase::running, false, false, false, 1, start + stop + rest},
      {"stopping", VpnPhase::stopping, false, false, false, 1, start + stop + rest},
      {"stop fails", VpnPhase::running, true, false, false, 1,
       start + QStringList{"VPN 正在运行，正在停止...", "停止 VPN 失败: core not answering"} + rest},
      {"subscription fails", VpnPhase::stopped, false, true, false, 0,
       start + QStringList{"删除订阅配置", "删除订阅配置失败: store locked", "清除代理选择状态", "清除运行时代理组状态",
                           "清除认证状态", "登出完成"}},
      {"selection fails", VpnPhase::stopped, false, false, true, 0,
       start + QStringList{"删除订阅配置", "清除代理选择状态", "清除代理选择状态失败: selection store locked",
                           "清除运行时代理组状态", "清除认证状态", "登出完成"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogoutRig rig;
    rig.container->readNotifier(state::runtimeAppStateProvider)->setVpnPhase(c.phase);
    rig.stopFails = c.stopFails;
    rig.subscriptions->fail = c.subscriptionFails;
    rig.selection->fail = c.selectionFails;
    // The rig's own sign-in has already run, so the log is emptied to leave the lines of execute()
    // alone for the comparison.
    test::clearLog();
    // An error leaving execute() would be thrown here and fail the row, so getting past this line
    // shows that the failure was tolerated.
    waitOrThrow(rig.logout->execute());
    EXPECT_EQ(rig.stops, c.stops);
    // The order counts too: a failure line stands right after the line that opens its step, and in
    // the "stop fails" row it takes the place of the "VPN 已停止" line.
    EXPECT_EQ(test::taggedLines("LOGOUT"), c.lines);
    EXPECT_TRUE(rig.appState().groups.empty());
    EXPECT_FALSE(rig.auth->isLoggedIn());
    EXPECT_EQ(rig.storedAuthState().find(test::kAppToken), std::string::npos);
    // The content is gone exactly when the fake did not throw, so a tolerated failure leaves its
    // data behind while the login still ends.
    EXPECT_EQ(!rig.subscriptions->stored, !c.subscriptionFails);
    EXPECT_EQ(rig.selection->selected.empty(), !c.selectionFails);
    // Nothing goes to the backend during a logout.
    EXPECT_TRUE(rig.backend.journal().empty());
  }
}

// Two steps are not tolerated. The groups are emptied before the login state is cleared, so an
// error in the login state finds the groups already empty, while an error in the groups leaves the
// user signed in.
TEST(LogoutUseCaseTest, ClearingTheLoginStateOrTheGroupsPassesItsErrorOn) {
  {
    SCOPED_TRACE("the login state");
    test::LogoutRig rig;
    rig.auth->setOnLogout([]() -> QCoro::Task<void> { throw std::runtime_error("root gone"); });
    EXPECT_THROW(waitOrThrow(rig.logout->execute()), std::runtime_error);
    EXPECT_EQ(test::logCount("[LOGOUT] 登出完成"), 0);
    EXPECT_TRUE(rig.appState().groups.empty());
  }
  {
    SCOPED_TRACE("the groups");
    // Counts the attempts to build the runtime state, to show that the failing provider was really
    // asked.
    int builds = 0;
    test::LogoutRig rig({state::isStartProvider.overrideWithValue(false)});
    // A runtime state that cannot be built: emptying the groups fails.
    auto broken = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::isStartProvider.overrideWithValue(false),
        state::runtimeAppStateProvider.overrideWith([&builds]() -> std::shared_ptr<state::RuntimeAppState> {
          ++builds;
          throw std::runtime_error("no runtime state");
        })});
    // This use case reads its runtime state from the broken container but works on the rig's
    // services, so the session and the subscription can still be examined through the rig
    // afterwards.
    LogoutUseCase logout(LogoutUseCase::Dependencies{.container = broken.get(),
                          .authService = rig.auth,
                          .subscriptionService = rig.subscriptions,
                          .proxySelectionService = rig.selection,
                          .stopVpn = nullptr});
    EXPECT_ANY_THROW(waitOrThrow(logout.execute()));
    EXPECT_GE(builds, 1);
    EXPECT_TRUE(rig.auth->isLoggedIn());  // the login state is not reached
    // The subscription step comes before the groups, so its effect stays although the logout as a
    // whole fails.
    EXPECT_FALSE(rig.subscriptions->stored);
    EXPECT_EQ(test::logCount("[LOGOUT] 清除认证状态"), 0);
  }
}

}  // namespace
}  // namespace qirvo::account
