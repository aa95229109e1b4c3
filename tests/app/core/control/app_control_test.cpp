/*
 * Drives the app controller, the tray menu's actions and their providers against a scripted core,
 * in-memory stores and a test clock. A switch first writes the stored configuration, then asks for
 * permission, and a grant may lead to a restart of the core and the VPN; the tests check the order
 * of these steps and what remains after a refusal or failure. Gates in the scripted core hold a
 * step open, so that a test can look at the state or act in the middle of it. The fixtures are
 * assembled by makeAll() or makeTray(), which must run before the controllers are used and may run
 * again for the next row of a table.
 */
#include <gtest/gtest.h>

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/core/control/proxy_change_service.h"
#include "app/core/control/system_proxy_platform.h"
#include "app/core/control/tray_state.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/providers/core_setup_state.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/fake_app_control.h"
#include "tests/support/standin_core_harness.h"
#include "tests/support/vpn_controller_fixture.h"

namespace qirvo::core {
namespace {

using state::CoreStatus;
using state::VpnPhase;
using namespace std::chrono_literals;

using test::RecordingAppController;

// Adds the proxy mode and the app controller to the VPN fixture, which supplies the container, the
// scripted core, the VPN controller and the presenter. As a base class it is destroyed after the
// members here, so what they point to outlives them.
class AppControlTest : public ::testing::Test, public test::VpnControllerFixture {
 protected:
  // Builds everything in order of dependence: make() sets up the container and the VPN, the proxy
  // mode reads from the container, and the controller takes plain pointers to them. Whatever
  // make() has to pick up, such as seed or a new apply service, must be set before this call.
  void makeAll() {
    make({state::configStoreProvider.overrideWith([] { return std::make_shared<test::MemoryConfigStore>(); }),
          state::proxySelectionStoreProvider.overrideWith(
              [] { return std::make_shared<test::MemoryProxySelectionStore>(); })});
    // Counting starts anew with each build, since a test may call makeAll() several times and the
    // fixture object stays the same.
    configWrites = 0;
    configSub = container->listen(state::configStoreProvider,
                                  [this](const state::Config*, const state::Config&) { ++configWrites; });
    // The sources are functions and not values, so each refresh reads the settings as they are at
    // that moment. Ownership is answered from core.tunGranted, the same flag with which a test
    // refuses the prompt.
    proxyMode = std::make_unique<ProxyModeNotifier>(ProxyModeNotifier::Sources{
        .tunWanted = [this] { return container->read(state::clashConfigPatchProvider).tun.enable; },
        .systemProxy = [this] { return container->read(state::networkSettingProvider).systemProxy; },
        .bannerShown = [this] { return app().showTunPermissionBanner; },
        .setBanner = [this](bool b) { runtime().setShowTunPermissionBanner(b); },
        .hasAdminOwnership = [this]() -> QCoro::Task<bool> { co_return core.tunGranted; },
        .publish = [this](const ProxyModeState&) { ++proxyModeRefreshes; }});
    controller = std::make_unique<RecordingAppController>(
        *container, AppController::Dependencies{.system = [] { return shell::System{}; },
                                                .core = &core,
                                                .vpn = vpn.get(),
                                                .proxyMode = proxyMode.get(),
                                                .configApply = apply.get(),
                                                .executor = &executor,
                                                .presenter = presenter});
    // Reports the core as connected after a reconnect, which is the status the restart test
    // expects to find at the end.
    core.onReconnected = [this] { runtime().setCoreStatus(CoreStatus::connected); };
  }
  // The cast holds because makeAll() overrides the provider with a MemoryConfigStore, so makeAll()
  // must have run first.
  test::MemoryConfigStore& store() {
    return static_cast<test::MemoryConfigStore&>(*container->readNotifier(state::configStoreProvider));
  }
  // Changes the stored configuration as part of a test's set-up. The count goes back to zero
  // afterwards, so configWrites covers only what the code under test writes.
  void editConfig(const std::function<void(state::Config&)>& edit) {
    store().replace(container->read(state::configStoreProvider).copyWith(edit));
    configWrites = 0;
  }
  bool tunWanted() const { return container->read(state::clashConfigPatchProvider).tun.enable; }
  bool systemProxy() const { return container->read(state::networkSettingProvider).systemProxy; }
  void setTun(bool on) {
    // The settings are values that are copied and not changed in place: the new flag goes into a
    // copy of tun, that into a copy of the patch, and that into the configuration.
    editConfig([on](state::Config& c) { c.clashConfigPatch = c.clashConfigPatch.with(&config::ClashConfig::tun, c.clashConfigPatch.tun.with(&config::Tun::enable, on)); });
  }
  void setSystemProxy(bool on) {
    editConfig([on](state::Config& c) { c.networkProps = c.networkProps.with(&state::NetworkProps::systemProxy, on); });
  }
  // The VPN started through the controller, so the update tasks run.
  void startVpn() {
    auto p = test::startProbe(vpn->requestStart(false, context));
    finish(p);
    ASSERT_EQ(app().vpnPhase, VpnPhase::running);
    // Forgets the calls of the start itself, so later checks on core.calls and core.count() see
    // only what the test triggers.
    core.calls.clear();
  }
  // Drives a task to its end and returns its value. Tests that must look at the state halfway use
  // startProbe() and finish() directly.
  template <class T>
  T run(QCoro::Task<T> task) {
    auto p = test::startProbe(std::move(task));
    finish(p);
    return p.value();
  }

  // Declared before the controller, which keeps a pointer to it, and therefore destroyed after it.
  std::unique_ptr<ProxyModeNotifier> proxyMode;
  std::unique_ptr<RecordingAppController> controller;
  state::ProviderSubscription configSub;
  int configWrites = 0;
  int proxyModeRefreshes = 0;
};

TEST_F(AppControlTest, EnablingTunStoresTheSystemProxyOffBeforeThePrompt) {
  makeAll();
  setSystemProxy(true);
  // With the gate shut, the task stops at the permission prompt. The two checks after the wait
  // thus show what was stored before the user has answered.
  core.tunPermissionGate.close();
  auto p = test::startProbe(controller->setTunEnabled(true));
  settleUntil([&] { return core.tunPermissionGate.arrivals() == 1; });
  EXPECT_FALSE(systemProxy());
  EXPECT_TRUE(tunWanted());
  core.tunPermissionGate.open();
  finish(p);
  EXPECT_TRUE(p.value());
}

// A refusal does not undo the stored wish for TUN. The patch keeps it, the banner offers the
// permission again, and the core is left running.
TEST_F(AppControlTest, ARefusedPromptKeepsTunWantedAndAnswersFalse) {
  makeAll();
  core.tunGranted = false;
  EXPECT_FALSE(run(controller->setTunEnabled(true)));
  EXPECT_EQ(presenter->messages, std::vector<QString>{QStringLiteral("Admin permission not granted, TUN mode disabled")});
  EXPECT_TRUE(tunWanted()) << "the patch keeps TUN";
  EXPECT_TRUE(app().showTunPermissionBanner);
  EXPECT_EQ(core.count("shutdown"), 0);
}

TEST_F(AppControlTest, PermissionGrantedWhileRunningRestartsTheCoreAndTheVpn) {
  makeAll();
  startVpn();
  EXPECT_TRUE(run(controller->setTunEnabled(true)));
  // The order is the point: the listener stops before the core is shut down, and it starts again
  // only after the reconnect. The calls made by startVpn() were cleared, so the list is complete
  // for the restart.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"ensureTunPermission", "stopListener", "shutdown", "silentReconnect",
                                                  "startListener"}));
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].silence);
  // Raised once by the one shutdown of the restart.
  EXPECT_EQ(container->read(coreShutdownEpochProvider), 1);
  EXPECT_EQ(app().vpnPhase, VpnPhase::running);
  EXPECT_EQ(app().coreStatus, CoreStatus::connected);
  EXPECT_TRUE(logged(QStringLiteral("[PROXY_MODE] restart core after permission start wasRunning=true")));
  EXPECT_TRUE(logged(QStringLiteral("[PROXY_MODE] restart vpn after permission result=VpnStartResult.success")));
  EXPECT_TRUE(logged(QStringLiteral("[PROXY_MODE] restart core after permission finish")));
  EXPECT_TRUE(presenter->messages.empty());
}

// Two steps of the restart can fail, the reconnect and the apply after it. Both must end with the
// VPN stopped and one message, never in a half-started state.
TEST_F(AppControlTest, AFailedRestartShowsTheRestartMessageAndEndsStopped) {
  struct Case {
    const char* name;
    bool reconnects;
    bool applies;
    const char* line;
  };
  for (const Case& c : {Case{"reconnect failed", false, true, "silent reconnect after permission failed"},
                        Case{"apply failed", true, false, "apply config after permission failed"}}) {
    SCOPED_TRACE(c.name);
    core.reconnectOutcome =
        c.reconnects ? state::SilentReconnectOutcome::recovered : state::SilentReconnectOutcome::failed;
    // A fresh service for each row, because onRun differs between them. It has to be in place
    // before makeAll(), which hands its pointer to the controller.
    apply = std::make_shared<test::RecordingConfigApplyService>();
    // The apply before the start succeeds; the restart's own apply answers c.applies.
    apply->onRun = [applies = c.applies](const config::ApplyRunOptions& o) -> QCoro::Task<bool> {
      // In the row "apply failed", applies is false: a run with reuseAppliedConfig set still gives
      // true, so startVpn() works, while the restart's run without it gives false.
      co_return o.reuseAppliedConfig || applies;
    };
    presenter->messages.clear();
    makeAll();
    startVpn();
    EXPECT_FALSE(run(controller->setTunEnabled(true)));
    EXPECT_TRUE(logged(QString::fromUtf8(c.line)));
    EXPECT_EQ(presenter->messages,
              std::vector<QString>{QStringLiteral("Failed to restart core. Please try again or restart the app")});
    EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
    scheduler.stop();
  }
}

// A user's stop that arrives while the restart waits for the core takes precedence. Once the core
// is back, the restart must notice it and leave the VPN stopped.
TEST_F(AppControlTest, AUserStopBeforeTheRestartsStartIsHonoured) {
  makeAll();
  startVpn();
  core.reconnectGate.close();
  auto restart = test::startProbe(controller->restartWithPermission());
  settleUntil([&] { return core.reconnectGate.arrivals() == 1; });
  // The restart has stopped the listener but already shows the phase as starting. The user's stop
  // changes that phase, and the restart must not go on as if nothing had happened.
  EXPECT_EQ(app().vpnPhase, VpnPhase::starting);
  auto s = test::startProbe(vpn->stop());
  finish(s);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
  core.reconnectGate.open();
  finish(restart);
  // True all the same: the core did restart, and a stop the user asked for is not a failure.
  EXPECT_TRUE(restart.value());
  EXPECT_TRUE(logged(QStringLiteral("vpn stopped concurrently during permission restart; honoring user stop")));
  EXPECT_EQ(core.count("startListener"), 0);
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
}

// Here the stop comes later than in the test above, when the start is already under way. It may
// not overtake that start, or the VPN would end up running after the user stopped it.
TEST_F(AppControlTest, AUserStopDuringTheRestartsStartWaitsAndThenStops) {
  makeAll();
  startVpn();
  core.startListenerGate.close();
  auto restart = test::startProbe(controller->restartWithPermission());
  settleUntil([&] { return core.startListenerGate.arrivals() == 1; });
  auto s = test::startProbe(vpn->stop());
  // Gives the stop a chance to run through, so that the check below means it is really waiting.
  settle();
  EXPECT_FALSE(s.done()) << "the stop waits for the restart's start";
  core.startListenerGate.open();
  finish(restart);
  finish(s);
  EXPECT_TRUE(restart.value());
  EXPECT_EQ(app().vpnPhase, VpnPhase::stopped) << "the stop ran after the start, not before it";
  // The last call belongs to the user's stop, which shows that nothing of the restart follows it.
  EXPECT_EQ(core.calls.back(), "resetTraffic");
  EXPECT_EQ(core.count("stopListener"), 2) << "the restart's stop and the user's";
}

TEST_F(AppControlTest, TheTunBanner) {
  // The field answer is what the task returns, prompt whether the core is asked for permission,
  // and restart whether it is shut down. In the middle row the permission is granted, so the
  // answer is true, but with TUN off there is nothing to restart for.
  struct Case {
    const char* name;
    state::InitPhase phase;
    bool tun;
    bool answer;
    bool prompt;
    bool restart;
  };
  const Case cases[] = {
      {"before start-up completed", state::InitPhase::applyingConfig, true, false, false, false},
      {"granted, TUN switched off meanwhile", state::InitPhase::completed, false, true, true, false},
      {"granted with TUN on", state::InitPhase::completed, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.calls.clear();
    // Set before makeAll(), which builds the app state from the seed. TUN is switched afterwards,
    // because that edit needs the new container.
    seed.initPhase = c.phase;
    makeAll();
    setTun(c.tun);
    EXPECT_EQ(run(controller->onTunBannerAuthorize()), c.answer);
    EXPECT_EQ(core.count("ensureTunPermission"), c.prompt ? 1 : 0);
    EXPECT_EQ(core.count("shutdown"), c.restart ? 1 : 0);
  }
  // Comes from the first row. The log is not cleared between the rows, so it can still be found
  // here.
  EXPECT_TRUE(logged(QStringLiteral("[PROXY_MODE] ignore TUN banner authorization before startup completed")));
}

// The TUN switch and the banner reach the permission through one flow: the
// same answers and messages for each outcome. They differ in one point only:
// a permission granted after the patch stopped wanting TUN restarts the core
// for the switch (which has just stored TUN on) and not for the banner.
TEST_F(AppControlTest, TheSwitchAndTheBannerShareThePermissionOutcomes) {
  enum class Entry { tunSwitch, banner };
  // The field restarts is compared with the number of shutdowns. In the refused rows reconnects
  // has no effect, as no restart is reached.
  struct Case {
    const char* name;
    Entry entry;
    bool granted;
    bool reconnects;
    bool tunOffDuringPrompt;
    bool answer;
    int restarts;
    std::vector<QString> messages;
  };
  const QString denied = QStringLiteral("Admin permission not granted, TUN mode disabled");
  const QString failed = QStringLiteral("Failed to restart core. Please try again or restart the app");
  // The last two rows are the one point of difference. With the same grant and the same edit
  // during the prompt, the switch expects one restart and the banner none, and both answer true.
  const Case cases[] = {
      {"switch, refused", Entry::tunSwitch, false, true, false, false, 0, {denied}},
      {"banner, refused", Entry::banner, false, true, false, false, 0, {denied}},
      {"switch, restart fails", Entry::tunSwitch, true, false, false, false, 1, {failed}},
      {"banner, restart fails", Entry::banner, true, false, false, false, 1, {failed}},
      {"switch, granted", Entry::tunSwitch, true, true, false, true, 1, {}},
      {"banner, granted", Entry::banner, true, true, false, true, 1, {}},
      {"switch, TUN switched off during the prompt", Entry::tunSwitch, true, true, true, true, 1, {}},
      {"banner, TUN switched off during the prompt", Entry::banner, true, true, true, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.calls.clear();
    core.tunGranted = c.granted;
    core.reconnectOutcome = c.reconnects ? state::SilentReconnectOutcome::recovered : state::SilentReconnectOutcome::failed;
    presenter->messages.clear();
    makeAll();
    setTun(true);
    proxyModeRefreshes = 0;
    // The gate counts arrivals over the life of the core, which all rows share. Waiting for one
    // more than before finds this row's prompt, where a wait for exactly 1 would work in the first
    // row only.
    const int prompts = core.tunPermissionGate.arrivals();
    core.tunPermissionGate.close();
    auto p = test::startProbe(c.entry == Entry::tunSwitch ? controller->setTunEnabled(true)
                                                          : controller->onTunBannerAuthorize());
    settleUntil([&] { return core.tunPermissionGate.arrivals() == prompts + 1; });
    // Edited while the prompt is still open, after the switch has stored its own value and before
    // the flow goes on.
    if (c.tunOffDuringPrompt) setTun(false);
    core.tunPermissionGate.open();
    finish(p);
    EXPECT_EQ(p.value(), c.answer);
    EXPECT_EQ(presenter->messages, c.messages);
    EXPECT_EQ(core.count("shutdown"), c.restarts);
    EXPECT_EQ(proxyModeRefreshes, 1) << "the proxy mode is recomputed after the prompt either way";
    // Applies to the two rows in which the restart was tried and the reconnect failed.
    if (c.restarts == 1 && !c.reconnects) {
      EXPECT_EQ(app().vpnPhase, VpnPhase::stopped);
    }
  }
}

// Switching off needs no permission and no restart. The core sees no call, and the proxy mode is
// refreshed once.
TEST_F(AppControlTest, DisablingTunDoesNotRestart) {
  makeAll();
  setTun(true);
  EXPECT_TRUE(run(controller->changeTun(false)));
  EXPECT_FALSE(tunWanted());
  EXPECT_TRUE(core.calls.empty());
  EXPECT_EQ(proxyModeRefreshes, 1);
  EXPECT_TRUE(logged(QStringLiteral("[PROXY_MODE] disable_tun start")));
  EXPECT_TRUE(logged(QStringLiteral("[PROXY_MODE] disable_tun finish result=true")));
}

TEST_F(AppControlTest, AutoLaunchToggledTwiceStoresTwiceAndEndsWhereItBegan) {
  makeAll();
  // The starting value is read and not assumed, so the test holds whatever the default is.
  const bool first = container->read(state::appSettingProvider).autoLaunch;
  controller->toggleAutoLaunch();
  EXPECT_EQ(container->read(state::appSettingProvider).autoLaunch, !first);
  controller->toggleAutoLaunch();
  // Two writes show that both toggles were stored. The final value alone could not, since it
  // equals the one at the beginning.
  EXPECT_EQ(configWrites, 2);
  EXPECT_EQ(container->read(state::appSettingProvider).autoLaunch, first);
}

// TUN and the system proxy exclude each other, so switching the proxy on also switches TUN off.
// The first row therefore writes twice, once for each setting, yet refreshes the proxy mode once.
// A switch that changes nothing writes nothing but still refreshes.
TEST_F(AppControlTest, TheSystemProxySwitch) {
  struct Case {
    const char* name;
    bool systemProxyBefore;
    bool tunBefore;
    bool enable;
    int writes;
    std::vector<QString> lines;
  };
  const Case cases[] = {
      {"on while TUN is on", false, true, true, 2,
       {QStringLiteral("[PROXY_MODE] enable_system_proxy start"), QStringLiteral("[PROXY_MODE] disable_tun start"),
        QStringLiteral("[PROXY_MODE] disable_tun finish result=true"),
        QStringLiteral("[PROXY_MODE] enable_system_proxy finish")}},
      {"on while already on", true, false, true, 0, {QStringLiteral("[PROXY_MODE] enable_system_proxy finish")}},
      {"off", true, false, false, 1, {QStringLiteral("[PROXY_MODE] disable_system_proxy finish")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is shared by the rows. Without this, the finish line of the first row would
    // satisfy the second row's check even if nothing had been logged.
    shell::viewerLogBuffer().clear();
    makeAll();
    setTun(c.tunBefore);
    setSystemProxy(c.systemProxyBefore);
    // Cleared after the set-up edits, so that only a refresh made by the switch is counted.
    proxyModeRefreshes = 0;
    run(controller->changeSystemProxy(c.enable));
    EXPECT_EQ(systemProxy(), c.enable);
    EXPECT_FALSE(tunWanted());
    EXPECT_EQ(configWrites, c.writes);
    EXPECT_EQ(proxyModeRefreshes, 1) << "the proxy mode is refreshed once";
    for (const QString& line : c.lines) EXPECT_TRUE(logged(line)) << line.toStdString();
    EXPECT_TRUE(core.calls.empty()) << "no TUN prompt, no restart";
  }
}

// The toggles return nothing and leave their task running. A caller therefore sees the outcome
// only after the event loop has turned.
TEST_F(AppControlTest, TheTogglesDoNotWaitForTheirSwitch) {
  makeAll();
  setSystemProxy(false);
  controller->toggleSystemProxy();
  settle();
  EXPECT_TRUE(systemProxy());
  core.tunPermissionGate.close();
  controller->toggleTun();
  settleUntil([&] { return core.tunPermissionGate.arrivals() == 1; });
  EXPECT_TRUE(tunWanted()) << "stored before the prompt; the toggle returned long ago";
  core.tunPermissionGate.open();
  // Lets the task left behind by toggleTun() finish before the fixture it works on is destroyed.
  settle();
}

// An empty slot gives nullopt, meaning there was no platform to ask, which differs from a platform
// that answered.
TEST_F(AppControlTest, TheStopSystemProxyActionSkipsAnEmptySlot) {
  makeAll();
  EXPECT_EQ(run(controller->stopSystemProxy()), std::nullopt);
  auto platform = std::make_shared<test::RecordingSystemProxyPlatform>();
  network::systemProxyPlatformSlot() = platform;
  EXPECT_EQ(run(controller->stopSystemProxy()), true);
  EXPECT_EQ(platform->clears, 1);
  // The slot does not belong to the fixture, so it is emptied by hand. Otherwise the recorder
  // would still be in place for a later test.
  network::systemProxyPlatformSlot().reset();
}

// The tray menu's actions.

class TrayActionsTest : public AppControlTest {
 protected:
  // Builds the tray on top of makeAll(). The proxy change service comes first because the tray
  // takes a pointer to it. Leaving out the navigator gives a tray without a window to act in.
  void makeTray(std::shared_ptr<ui::NavigatorHandle> navigator = nullptr) {
    makeAll();
    proxyChange = std::make_unique<ProxyChangeService>(applier, selection, core);
    tray = std::make_unique<TrayMenuActions>(
        *container, TrayMenuActions::Dependencies{.system = [] { return shell::System{}; },
                                                  .navigator = std::move(navigator),
                                                  .vpn = vpn.get(),
                                                  .app = controller.get(),
                                                  .proxyChange = proxyChange.get(),
                                                  .applier = &applier,
                                                  .configApply = apply.get(),
                                                  .debouncer = &debouncer,
                                                  .copyShellProxyExport = copied.function()});
  }
  // Dispatches with the fixture's trayState, the menu as the user saw it, and then lets the work
  // it started run.
  void click(TrayClick c) {
    tray->dispatch(c, trayState);
    settle();
  }

  // The two recorders and the change service stand ahead of the tray, which points to them, and so
  // are destroyed after it.
  test::RecordingCoreConfigApplier applier;
  test::RecordingProxySelectionService selection;
  std::unique_ptr<ProxyChangeService> proxyChange;
  std::unique_ptr<TrayMenuActions> tray;
  // The port is the one that copying the environment variable must pass on.
  TrayState trayState = TrayState{}.with(&TrayState::port, std::int64_t{7890});
  test::RecordingShellProxyExport copied;
};

TEST_F(TrayActionsTest, AProxyReachesTheCoreAndThenItsConnectionsAreClosed) {
  makeTray();
  test::StandinCoreHarness standin;
  ASSERT_TRUE(standin.start(*container));
  core.client = &standin.client();
  click(TrayClick::ofProxy("Proxy", "HK-1"));
  // closeConnections is the last message expected, so once it is in the journal the others can be
  // checked without a further wait.
  settleUntil([&] {
    const auto m = standin.journalInMethods();
    return std::find(m.begin(), m.end(), "closeConnections") != m.end();
  });
  EXPECT_EQ(container->read(state::proxySelectionStoreProvider).selectedMap.find("Proxy") != nullptr, true);
  EXPECT_EQ(selection.writes, std::vector<std::string>{"Proxy=HK-1"});
  const auto sent = standin.journalInData("changeProxy");
  ASSERT_EQ(sent.size(), 1u);
  // The data of the message is itself a string holding JSON, so it is taken out as text and parsed
  // a second time.
  EXPECT_EQ(nlohmann::json::parse(sent[0].get<std::string>()),
            nlohmann::json({{"group-name", "Proxy"}, {"proxy-name", "HK-1"}}));
  std::vector<std::string> order;
  // Keeps just the two methods whose order is in question, as the journal may hold others.
  for (const std::string& m : standin.journalInMethods())
    if (m == "changeProxy" || m == "closeConnections") order.push_back(m);
  EXPECT_EQ(order, (std::vector<std::string>{"changeProxy", "closeConnections"}));
}

// The modes reach the core at once, but the apply waits until 600 ms have passed without a click.
// The clicks come at 0 and 300 ms, so it is due at 900: nothing at 899, one apply at 900. A wait
// counted from the first click would already have ended at 600.
TEST_F(TrayActionsTest, TwoModeClicksGiveOneApply) {
  makeTray();
  click(TrayClick::ofMode(state::Mode::global));
  time.advance(300ms);
  click(TrayClick::ofMode(state::Mode::rule));
  EXPECT_EQ(applier.modes, (std::vector<state::Mode>{state::Mode::global, state::Mode::rule}));
  time.advance(599ms);
  EXPECT_TRUE(apply->applyCalls.empty());
  time.advance(1ms);
  settle();
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].silence);
}

TEST_F(TrayActionsTest, StartAndStopNeedTheNavigatorsContext) {
  auto navigator = std::make_shared<test::FakeNavigatorHandle>();
  makeTray(navigator);
  click(TrayClick::of(TrayEntry::startStop));
  EXPECT_FALSE(logged(QStringLiteral("start requested"))) << "no context: nothing";
  // The handle is shared with the tray, so the context set here is visible to the next click.
  navigator->current = context;
  click(TrayClick::of(TrayEntry::startStop));
  settleUntil([&] { return app().vpnPhase == VpnPhase::running; });
  EXPECT_TRUE(logged(QStringLiteral("start requested applyConfigAfterStart=true")));
  // Set by hand, since nothing in the fixture updates trayState. The entry chooses between start
  // and stop by this flag.
  trayState.isStart = true;
  click(TrayClick::of(TrayEntry::startStop));
  settleUntil([&] { return app().vpnPhase == VpnPhase::stopped; });
  // Moves the clock on by the 600 ms that a delayed apply waits, so that work put off by that much
  // runs before the test ends.
  time.advance(600ms);
  settle();
}

TEST_F(TrayActionsTest, TheOtherEntries) {
  makeTray();
  // Both settings start from off, so the single clicks below are known to switch them on.
  setTun(false);
  setSystemProxy(false);
  click(TrayClick::of(TrayEntry::show));  // no window controller: nothing
  click(TrayClick::of(TrayEntry::copyEnvVar));
  EXPECT_EQ(copied.ports, std::vector<int>{7890});
  click(TrayClick::of(TrayEntry::autoLaunch));
  EXPECT_TRUE(container->read(state::appSettingProvider).autoLaunch);
  click(TrayClick::of(TrayEntry::systemProxy));
  EXPECT_TRUE(systemProxy());
  click(TrayClick::of(TrayEntry::tun));
  // The click returns before the permission flow is through, so the test waits for its closing log
  // line.
  settleUntil([&] { return logged(QStringLiteral("enable_tun finish")); });
  EXPECT_TRUE(tunWanted());
  click(TrayClick::of(TrayEntry::exit));
  // The recording controller counts the request, and the test process lives on.
  EXPECT_EQ(controller->exits, 1);
}

}  // namespace
}  // namespace qirvo::core

namespace qirvo::core {
namespace {

// Reading a provider before start-up has handed in its services must fail with a clear message.
// Afterwards, repeated reads must give the same object, because the controllers carry state that a
// second instance would not share.
TEST(ControlProvidersTest, BothLiveAsLongAsTheContainerOnceStartUpHandsInTheirServices) {
  {
    state::ProviderContainer bare;
    // The failure below is expected, so the container's report of it is swallowed.
    bare.setErrorHandler([](std::exception_ptr, const std::string&) {});
    try {
      bare.read(appControllerProvider);
      // Not FAIL(), which would return from the test and skip the second half.
      ADD_FAILURE() << "no services handed in";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "System requested before initialization");
    }
  }
  auto services = std::make_shared<CoreControlServices>();
  services->core = std::make_shared<test::ScriptedVpnCore>();
  services->applier = std::make_shared<test::RecordingCoreConfigApplier>();
  auto selection = std::make_shared<test::RecordingProxySelectionService>();
  state::ProviderContainer container(
      {coreControlServicesProvider.overrideWithValue(std::shared_ptr<const CoreControlServices>(services)),
       proxies::proxySelectionServiceProvider.overrideWithValue(std::shared_ptr<proxies::ProxySelectionService>(selection)),
       ui::dialogPresenterProvider.overrideWithValue(
           std::shared_ptr<ui::DialogPresenter>(std::make_shared<test::RecordingDialogPresenter>()))});
  const auto app = container.read(appControllerProvider);
  EXPECT_EQ(container.read(appControllerProvider), app);
  const auto change = container.read(proxyChangeServiceProvider);
  EXPECT_EQ(container.read(proxyChangeServiceProvider), change);
  // Compares addresses: the service must work with the very applier that was handed in, not with
  // another of the same type.
  EXPECT_EQ(&change->applier(), services->applier.get());
}

}  // namespace
}  // namespace qirvo::core
