// Core loss recovery against the stand-in core as a real child process: the
// core is killed while the VPN runs and comes back with the VPN running.
#include <gtest/gtest.h>

#include "app/shell/logging/memory_log_output.h"
#include "tests/support/core_recovery_rig.h"
#include "tests/support/scripted_vpn_core.h"

namespace qirvo {
namespace {

using core::CoreRecoveryResultPtr;
using core::CoreRecoveryStatus;
using state::CoreStatus;
using state::VpnPhase;

TEST(CoreRecoveryEndToEnd, AKilledCoreComesBackWithTheVpnRunning) {
  test::CoreRecoveryRig rig;
  ASSERT_TRUE(rig.startWithVpn());
  const std::optional<qint64> before = rig.core->process.processId();
  ASSERT_TRUE(rig.killCore());
  const CoreRecoveryResultPtr r = rig.await(rig.recovery->recover(rig.crashSignal()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, CoreRecoveryStatus::recovered);
  EXPECT_EQ(rig.app().coreStatus, CoreStatus::connected);
  EXPECT_EQ(rig.app().vpnPhase, VpnPhase::running);
  EXPECT_NE(rig.core->process.processId(), before);
  EXPECT_EQ(rig.await(rig.core->controller.getIsInitWithin(std::chrono::seconds(2))), std::optional<bool>(true));
  EXPECT_FALSE(rig.container->read(core::coreSetupInProgressProvider));
  EXPECT_EQ(rig.core->process.session(), 2);
  ASSERT_EQ(rig.apply->applyCalls.size(), 1u);  // the recovery's configuration run, silent, ports kept
  EXPECT_TRUE(rig.apply->applyCalls[0].silence);
  EXPECT_TRUE(rig.apply->applyCalls[0].keepPorts);
  // The core set up again and it stays up while the VPN's traffic is polled.
  const std::optional<qint64> after = rig.core->process.processId();
  test::spinUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(rig.core->process.isReady());
  EXPECT_EQ(rig.core->process.processId(), after);
  EXPECT_EQ(rig.app().vpnPhase, VpnPhase::running);
}

// A crash while "vpn-start" runs: the recovery waits for it, then completes.
TEST(CoreRecoveryEndToEnd, ARecoveryQueuedBehindAVpnStartRunsAfterIt) {
  test::CoreRecoveryRig rig;
  ASSERT_TRUE(rig.startWithVpn());
  shell::viewerLogBuffer().clear();
  test::StepGate start;
  start.close();
  auto busy = test::startProbe(rig.core->executor.run(
      QStringLiteral("vpn-start"), [&start](int, core::ExecutorHandle&) -> QCoro::Task<> { co_await start.pass(); }));
  ASSERT_TRUE(rig.killCore());
  auto recovering = test::startProbe(rig.recovery->recover(rig.crashSignal()));
  test::spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(recovering.done());
  EXPECT_TRUE(rig.recovery->isRecovering());
  start.open();
  ASSERT_TRUE(test::spinUntil([&] { return recovering.done(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(recovering.succeeded());
  EXPECT_EQ(recovering.value()->status, CoreRecoveryStatus::recovered);
  EXPECT_EQ(rig.app().vpnPhase, VpnPhase::running);
  EXPECT_TRUE(busy.done());
  QStringList order;
  for (const QString& line : shell::viewerLogBuffer().lines())
    if (line.contains(QStringLiteral("enter "))) order << line.mid(line.indexOf(QStringLiteral("enter ")));
  ASSERT_GE(order.size(), 2);
  EXPECT_TRUE(order[0].startsWith(QStringLiteral("enter vpn-start"))) << order.join('\n').toStdString();
  EXPECT_TRUE(order[1].startsWith(QStringLiteral("enter recover"))) << order.join('\n').toStdString();
}

}  // namespace
}  // namespace qirvo
