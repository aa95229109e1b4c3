// The listener restart after a network change, on fake time, with the
// stand-in core behind the listener actions.
#include <gtest/gtest.h>

#include "app/network/connectivity/desktop_connectivity.h"
#include "app/network/connectivity/local_address.h"
#include "tests/support/standin_core_harness.h"
#include "tests/support/vpn_controller_fixture.h"

namespace qirvo::network {
namespace {

using namespace std::chrono_literals;
using state::VpnPhase;
using K = ConnectionKind;

class NoInterfaces : public LocalInterfaceSource {
 public:
  std::vector<LocalInterface> interfaces() override { return {}; }
};

class NetworkChangeTest : public ::testing::Test, public qirvo::test::VpnControllerFixture {
 protected:
  // A running VPN whose start was `sinceStart` ago.
  void startVpn(std::chrono::milliseconds sinceStart, bool standinCore = true) {
    make();
    if (standinCore) {
      standin = std::make_unique<qirvo::test::StandinCoreHarness>();
      ASSERT_TRUE(standin->start(*container));
      core.client = &standin->client();
    }
    // A recognisable start time: a successful listener restart must leave it as it is, and a
    // failed one must clear it.
    runtime().setStartMs(4242);
    auto p = qirvo::test::startProbe(vpn->requestStart(false, context));
    finish(p);
    p.value();
    ASSERT_EQ(app().vpnPhase, VpnPhase::running);
    localIp = std::make_unique<LocalIpRefresher>(*container, time, std::make_shared<NoInterfaces>());
    // The VPN's age is made here, after it is running: 31 s puts it past the 30 s in which a
    // change restarts nothing.
    time.advance(sinceStart);
    core.calls.clear();
  }
  void change(ConnectionKinds kinds) {
    // The probe is not awaited to its end: the restart waits on fake timers, so the caller has to
    // advance time to see the rest.
    auto p = qirvo::test::startProbe(onDesktopConnectivityChanged(std::move(kinds), core, *vpn, *localIp));
    settle();
  }
  // Moves fake time in steps, letting the stand-in's replies come in between.
  void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 50ms) {
    for (auto done = 0ms; done < total; done += step) {
      // The last step is cut to what remains, so the total is exact: 120 ms in steps of 50 moves
      // 50, 50 and 20.
      time.advance(std::min(step, total - done));
      settle();
    }
  }
  int journalCount(const std::string& method) const {
    const auto m = standin->journalInMethods();
    return static_cast<int>(std::count(m.begin(), m.end(), method));
  }
  static constexpr const char* kRestarting = "[RUN_STATE] Desktop network changed while VPN is running, restarting listener";

  std::unique_ptr<qirvo::test::StandinCoreHarness> standin;
  std::unique_ptr<LocalIpRefresher> localIp;
};

TEST_F(NetworkChangeTest, WifiToEthernetRestartsOnce2sAfterTheLastChange) {
  startVpn(31s);
  // Taken as a baseline because the VPN's own start may already be in the journal.
  const int stopsBefore = journalCount("stopListener"), startsBefore = journalCount("startListener");
  change({K::wifi});
  advance(1000ms);
  change({K::ethernet});
  // Now 2950 ms after the Wi-Fi change but only 1950 ms after the Ethernet one: the silence shows
  // that the second change began the 2 s wait anew.
  advance(1950ms);
  EXPECT_EQ(loggedCount(QString::fromLatin1(kRestarting)), 0);
  advance(50ms);
  EXPECT_EQ(loggedCount(QStringLiteral("restarting listener (connectivity=ethernet)")), 1);
  EXPECT_TRUE(logged(QStringLiteral("[VPN] restartDesktopListener requested | service=false")));
  qirvo::test::spinUntil([&] { return journalCount("stopListener") > stopsBefore; }, 5s);
  EXPECT_TRUE(logged(QStringLiteral("[VPN] restartDesktopListener stopListener result=true")));
  // The start goes to the core only once the 300 ms pause is over.
  advance(250ms);
  EXPECT_EQ(journalCount("startListener"), startsBefore);
  advance(50ms);
  qirvo::test::spinUntil([&] { return logged(QStringLiteral("restart after network change result=")); }, 5s);
  EXPECT_EQ(journalCount("startListener"), startsBefore + 1);
  EXPECT_TRUE(logged(QStringLiteral("[VPN] restartDesktopListener startListener result=true")));
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Desktop listener restart after network change result=true")));
  EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  EXPECT_EQ(app().startMs, 4242);
  // One for each of the two changes; the restart adds none.
  EXPECT_EQ(core.count("closeConnections"), 2);
  EXPECT_FALSE(vpn->networkRestart().networkRestartRunning());
  EXPECT_FALSE(vpn->networkRestart().restartDebounceTimer());

  // Within 30 s of that restart, a change restarts nothing.
  change({K::wifi});
  advance(3000ms);
  EXPECT_EQ(loggedCount(QString::fromLatin1(kRestarting)), 1);
}

TEST_F(NetworkChangeTest, AChangeSoonAfterTheStartOnlyClosesConnections) {
  startVpn(10s, false);
  change({K::wifi});
  advance(3000ms);
  EXPECT_FALSE(logged(QString::fromLatin1(kRestarting)));
  EXPECT_EQ(core.count("closeConnections"), 1);
  EXPECT_EQ(core.count("stopListener"), 0);
  // The edge: 29.999 s after the start is still recent, 30 s is not.
  startVpn(0ms, false);
  advance(29999ms, 29999ms);
  change({K::wifi});
  // Looks at the timer instead of the log, because waiting out the 2 s would move the VPN's age
  // past the edge under test.
  EXPECT_FALSE(vpn->networkRestart().restartDebounceTimer());
  advance(1ms, 1ms);
  change({K::wifi});
  EXPECT_TRUE(vpn->networkRestart().restartDebounceTimer());
}

TEST_F(NetworkChangeTest, OnlyVpnKeepsAPendingRestartAndOnlyNoneCancelsIt) {
  startVpn(31s, false);
  change({K::wifi});
  advance(1000ms);
  change({K::vpn});
  EXPECT_EQ(core.count("closeConnections"), 1) << "vpn among the kinds: the connections stay";
  advance(1000ms);
  // The wait still counts from the Wi-Fi change, 2000 ms ago, and the restart names wifi: the
  // vpn-only change neither extended nor relabelled it.
  EXPECT_EQ(loggedCount(QStringLiteral("restarting listener (connectivity=wifi)")), 1);

  startVpn(31s, false);
  change({K::ethernet});
  change({K::none});
  EXPECT_FALSE(vpn->networkRestart().restartDebounceTimer());
  change({K::ethernet});
  // An empty set of kinds cancels just as none does.
  change({});
  EXPECT_FALSE(vpn->networkRestart().restartDebounceTimer());
  change({K::ethernet, K::vpn});  // usable: schedules
  EXPECT_TRUE(vpn->networkRestart().restartDebounceTimer());
}

TEST_F(NetworkChangeTest, AStopDuringTheWaitCancelsTheRestart) {
  startVpn(31s, false);
  change({K::wifi});
  auto p = qirvo::test::startProbe(vpn->stop());
  finish(p);
  EXPECT_FALSE(vpn->networkRestart().restartDebounceTimer());
  advance(3000ms);
  EXPECT_FALSE(logged(QString::fromLatin1(kRestarting)));
}

TEST_F(NetworkChangeTest, AFailedListenerStartStopsTheVpn) {
  startVpn(31s, false);
  // Set after startVpn, so the first start succeeds and only the restart is refused.
  core.listenerAnswer = false;
  change({K::wifi});
  // Covers the 2000 ms wait and the 300 ms pause, with 100 ms to spare.
  advance(2400ms);
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Desktop listener restart after network change result=false")));
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  EXPECT_EQ(app().startMs, std::nullopt);
  EXPECT_FALSE(scheduler.isTicking());
}

TEST_F(NetworkChangeTest, AStopBetweenTheListenerStopAndStartLeavesThePhaseAlone) {
  startVpn(31s, false);
  change({K::wifi});
  advance(2100ms);
  ASSERT_EQ(core.count("stopListener"), 1);
  // Written straight to the state 100 ms into the pause, without vpn->stop(), so the check made
  // just before the start has to notice it.
  runtime().setVpnPhase(VpnPhase::stopped);
  advance(300ms);
  EXPECT_TRUE(logged(QStringLiteral("[VPN] Skip restartDesktopListener: runtime state changed before start")));
  // A null result means the restart was given up, unlike false, which stops the VPN.
  EXPECT_TRUE(logged(QStringLiteral("restart after network change result=null")));
  EXPECT_EQ(core.count("startListener"), 0);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
}

TEST_F(NetworkChangeTest, TheWallClockSetBackAnHourDoesNotBlockTheRestart) {
  startVpn(40s, false);
  // By the wall clock the VPN's age would now be 40 s minus an hour, which is below 30 s and would
  // block the restart.
  time.setWallTime(time.wallNow() - std::chrono::hours(1));
  change({K::ethernet});
  advance(2400ms);
  EXPECT_TRUE(logged(QStringLiteral("[RUN_STATE] Desktop listener restart after network change result=true")));
}

TEST_F(NetworkChangeTest, TheLocalAddressVanishesFor300ms) {
  startVpn(31s, false);
  runtime().setLocalIp(std::string("192.168.1.23"));
  change({K::wifi});
  EXPECT_EQ(app().localIp, std::nullopt);
  advance(250ms);
  EXPECT_EQ(app().localIp, std::nullopt);
  advance(50ms);
  // The empty string is the outcome of a finished look-up that found no interface; nullopt is the
  // state while it is still pending.
  EXPECT_EQ(app().localIp, std::string());
}

}  // namespace
}  // namespace qirvo::network
