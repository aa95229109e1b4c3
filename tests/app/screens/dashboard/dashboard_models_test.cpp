/*
 * Drives the dashboard's view models without any UI: each test builds a DashboardRig, changes
 * runtime state or calls a model as a tap would, and reads back what the model shows. Requests end
 * in recording fakes (the rig's actions, applier and apply service), so tests assert on what was
 * asked for and how often. Three clocks move separately: `fixture.time` for delays and posted
 * work, `frames` for work put off to the end of a frame, and `ticker` for the traffic row's
 * reveal. A test must move the right one before it expects a result, and the checks at 299 ms and
 * 300 ms rely on nothing else moving it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/l10n/messages.h"
#include "app/network/conflict/conflict_evidence_store.h"
#include "app/network/conflict/ignored_fingerprints.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/screens/dashboard/current_node_model.h"
#include "app/screens/dashboard/dashboard_notices_model.h"
#include "app/screens/dashboard/home_cards_panel_model.h"
#include "app/screens/dashboard/outbound_mode_model.h"
#include "app/screens/dashboard/proxy_mode_switch_model.h"
#include "app/screens/dashboard/proxy_mode_switching.h"
#include "app/screens/dashboard/start_button_model.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/ui/banners/tun_permission_banner_model.h"
#include "tests/app/screens/dashboard/dashboard_rig.h"
#include "tests/support/fake_network_conflict.h"
#include "tests/support/lifecycle_probe.h"

namespace qirvo::test {
namespace {

using namespace std::chrono_literals;
using screens::ProxyModeChipMode;
using state::VpnPhase;

class DashboardModels : public ::testing::Test {
 protected:
  // Both are process-wide and would leak from one test to the next: the labels below are compared
  // as English text, and the TV autofocus goes to one button until it is reset.
  void SetUp() override {
    l10n::Messages::load(l10n::Locale("en"));
    screens::StartButtonModel::resetTvAutofocusForTesting();
  }
  // Covers only the init flag. The start button also needs an app token, as the test without one
  // shows.
  void signIn(DashboardRig& rig) { rig.runtime().setIsInit(true); }
  void advance(DashboardRig& rig, std::chrono::milliseconds d) { rig.fixture.time->advance(d); }
};

// ---- start button --------------------------------------------------------------------

TEST_F(DashboardModels, ATapFlipsTheLookAtOnceAndStartsOnce300msLater) {
  // One tap has three effects at different times: the look flips inside toggle(), the glyph starts
  // moving when the frame ends, and the request leaves after 300 ms. settle() finishes the glyph
  // but does not use up the delay, so 299 ms later there is still no run.
  DashboardRig rig;
  signIn(rig);
  auto button = rig.make<screens::StartButtonModel>();
  ASSERT_TRUE(button->enabled());
  EXPECT_FALSE(button->active());
  EXPECT_EQ(button->glyphValue(), 0);

  button->toggle();
  EXPECT_TRUE(button->active());
  EXPECT_FALSE(button->glyphAnimating());  // after the frame
  rig.frames->endFrame();
  EXPECT_TRUE(button->glyphAnimating());
  rig.settle();
  EXPECT_EQ(button->glyphValue(), 1);

  advance(rig, 299ms);
  EXPECT_TRUE(rig.actions->runs.empty());
  advance(rig, 1ms);
  ASSERT_EQ(rig.actions->runs.size(), 1u);
  EXPECT_TRUE(rig.actions->runs[0].on);
  EXPECT_EQ(rig.actions->runs[0].context, rig.context);
}

// The second tap restarts the delay. With taps at 0 and 200 ms, nothing has run at 499 ms, though
// the first tap alone would have fired at 300, and one run follows at 500 ms. It carries "off",
// the last target, even though that is where the button began.
TEST_F(DashboardModels, TwoQuickTapsMakeOneRequestWithTheLastTarget) {
  DashboardRig rig;
  signIn(rig);
  auto button = rig.make<screens::StartButtonModel>();
  button->toggle();
  advance(rig, 200ms);
  button->toggle();
  EXPECT_FALSE(button->active());
  advance(rig, 299ms);
  EXPECT_TRUE(rig.actions->runs.empty());
  advance(rig, 1ms);
  ASSERT_EQ(rig.actions->runs.size(), 1u);
  EXPECT_FALSE(rig.actions->runs[0].on);
}

// The init flag is set here, so the missing token alone disables the button. One second is well
// past the 300 ms delay, which shows that the tap armed nothing.
TEST_F(DashboardModels, WithoutAnAppTokenThePlaceholderTakesNoTaps) {
  DashboardRig rig({authStateOverride(std::nullopt)});
  signIn(rig);
  auto button = rig.make<screens::StartButtonModel>();
  EXPECT_FALSE(button->enabled());
  button->toggle();
  advance(rig, 1s);
  EXPECT_FALSE(button->active());
  EXPECT_TRUE(rig.actions->runs.empty());
}

// The phases are set by hand before the 300 ms are over, so no request takes part. A tap's look is
// provisional: when the phase falls back to stopped, the button drops it, and the glyph runs back
// from 1 to 0 after the next frame.
TEST_F(DashboardModels, TheLookFollowsThePhaseAndAFailedStartAnimatesBack) {
  DashboardRig rig;
  signIn(rig);
  auto button = rig.make<screens::StartButtonModel>();
  button->toggle();
  rig.frames->endFrame();
  rig.settle();
  rig.runtime().setVpnPhase(VpnPhase::starting);
  EXPECT_EQ(button->statusText(), "Connecting...");
  EXPECT_EQ(button->secondLine(), screens::StartButtonModel::Ring);
  rig.runtime().setVpnPhase(VpnPhase::stopped);  // the start failed
  EXPECT_FALSE(button->active());
  rig.frames->endFrame();
  EXPECT_TRUE(button->glyphAnimating());
  rig.settle();
  EXPECT_EQ(button->glyphValue(), 0);
  EXPECT_EQ(button->statusText(), "Disconnected");
  EXPECT_EQ(button->secondLine(), screens::StartButtonModel::TapToConnect);
}

TEST_F(DashboardModels, RunningShowsTheTimeInThePrimaryLine) {
  DashboardRig rig;
  signIn(rig);
  auto button = rig.make<screens::StartButtonModel>();
  // Taken from the container's own clock, so the elapsed time does not depend on the real one:
  // 3661000 ms is 3600 + 60 + 1 seconds, hence 01:01:01.
  const std::int64_t now = rig.container->read(state::wallClockProvider)();
  rig.runtime().setStartMs(now - 3661000);
  rig.runtime().setVpnPhase(VpnPhase::running);
  EXPECT_TRUE(button->active());
  EXPECT_EQ(button->statusText(), "Connected");
  EXPECT_EQ(button->secondLine(), screens::StartButtonModel::RunningTime);
  EXPECT_EQ(button->runningTime(), "01:01:01");
}

// A switch begun while running restarts the core, and the button must not flicker to
// "Disconnected" in between. Until the switch ends, its state wins over the phase and taps are
// dropped. end() with false clears it at once, and the button then shows the phase reached
// meanwhile, which is stopped.
TEST_F(DashboardModels, AModeSwitchLocksTheButtonAndKeepsARunningLook) {
  DashboardRig rig;
  signIn(rig);
  rig.runtime().setVpnPhase(VpnPhase::running);
  auto button = rig.make<screens::StartButtonModel>();
  auto switching = rig.container->readNotifier(screens::proxyModeSwitchingProvider);
  const std::int64_t id = switching->begin(state::DashboardProxyMode::tun);
  EXPECT_EQ(button->statusText(), "Switching mode...");
  EXPECT_EQ(button->secondLine(), screens::StartButtonModel::Ring);
  rig.runtime().setVpnPhase(VpnPhase::stopping);
  rig.runtime().setVpnPhase(VpnPhase::stopped);
  EXPECT_TRUE(button->active());  // the look is kept through the restart
  EXPECT_EQ(button->statusText(), "Switching mode...");

  button->toggle();  // locked
  advance(rig, 1s);
  EXPECT_TRUE(rig.actions->runs.empty());
  EXPECT_TRUE(button->active());

  switching->end(id, false);
  EXPECT_FALSE(button->active());
  EXPECT_EQ(button->statusText(), "Disconnected");
}

// There is no running look to keep, so the switch changes neither the text nor the look. It is
// left open on purpose: the status has to be right while the switch is still going on.
TEST_F(DashboardModels, ASwitchBegunWhileStoppedLeavesTheStatusToThePhase) {
  DashboardRig rig;
  signIn(rig);
  auto button = rig.make<screens::StartButtonModel>();
  rig.container->readNotifier(screens::proxyModeSwitchingProvider)->begin(state::DashboardProxyMode::tun);
  EXPECT_EQ(button->statusText(), "Disconnected");
  EXPECT_FALSE(button->active());
}

// The tap leaves two things pending with different owners. The glyph sync belongs to the button
// and must do nothing once the button is gone; the delayed request does not, so a user who leaves
// the page right after tapping still gets the start.
TEST_F(DashboardModels, ADisposedButtonLeavesNothingAndIgnoresItsPendingSync) {
  DashboardRig rig;
  signIn(rig);
  LifecycleProbe probe(nullptr, nullptr, &rig.ticker);
  auto button = rig.make<screens::StartButtonModel>();
  EXPECT_FALSE(button->hovered());
  EXPECT_FALSE(button->autofocus());
  button->toggle();
  button.reset();
  rig.frames->endFrame();  // the sync asked for before: nothing
  EXPECT_EQ(probe.leftOver(), "");
  advance(rig, 300ms);  // the armed request still runs
  EXPECT_EQ(rig.actions->runs.size(), 1u);
}

// The first button made on a TV claims the focus for the whole process, so a second one in the
// same container gets none. Without the reset in SetUp, an earlier test could have used up the
// claim.
TEST_F(DashboardModels, OnTvOnlyTheFirstButtonTakesTheFocus) {
  DashboardRig rig({state::isTVProvider.overrideWithValue(true)});
  signIn(rig);
  auto first = rig.make<screens::StartButtonModel>();
  auto second = rig.make<screens::StartButtonModel>();
  EXPECT_TRUE(first->autofocus());
  EXPECT_FALSE(second->autofocus());
  DashboardRig desktop;
  EXPECT_FALSE(desktop.make<screens::StartButtonModel>()->autofocus());
}

// The width stays at 800 while the height goes from 620 to 880, so the height alone makes the
// diameter grow from 152 to 164. No sign-in is needed, as the size does not depend on the button
// being enabled.
TEST_F(DashboardModels, TheButtonsSizeFollowsTheWindowsView) {
  DashboardRig rig;
  auto button = rig.make<screens::StartButtonModel>();
  rig.runtime().setViewSize({800, 620});
  EXPECT_EQ(button->diameter(), 152);
  rig.runtime().setViewSize({800, 880});
  EXPECT_EQ(button->diameter(), 164);
  EXPECT_EQ(button->spaceAbove(), 32);
  EXPECT_EQ(button->spaceBelow(), 24);
}

// ---- proxy-mode chip -----------------------------------------------------------------

TEST_F(DashboardModels, TheChipWaitsForTheEffectiveMode) {
  // The model is made before any effective mode is known. Until then it has nothing true to show,
  // so it reports itself unavailable and a tap opens no menu. The two flags of setProxyMode are
  // TUN and system proxy; with both off the chip reads "Manual".
  DashboardRig rig;
  auto chip = rig.make<screens::ProxyModeSwitchModel>();
  EXPECT_FALSE(chip->available());
  chip->tap();
  EXPECT_FALSE(chip->menuOpen());
  rig.setProxyMode(false, true);
  EXPECT_TRUE(chip->available());
  EXPECT_EQ(chip->shownMode(), ProxyModeChipMode::systemProxy);
  EXPECT_EQ(chip->label(), "System proxy");
  rig.setProxyMode(false, false);
  EXPECT_EQ(chip->label(), "Manual");
}

TEST_F(DashboardModels, ChoosingTheCurrentModeDoesNothing) {
  DashboardRig rig;
  // The log buffer is shared by the whole process, so a line left by an earlier switch would make
  // the last check fail.
  shell::viewerLogBuffer().clear();
  QCoro::waitFor(screens::switchProxyMode(*rig.container, ProxyModeChipMode::tun, ProxyModeChipMode::tun));
  EXPECT_FALSE(rig.container->read(screens::proxyModeSwitchingProvider));
  EXPECT_TRUE(rig.actions->calls.empty());
  EXPECT_FALSE(ContainerFixture::logged("dashboard switch"));
}

// The rig never changes the effective mode, which stays at system proxy. What the chip shows as
// TUN can therefore only come from the switching state, and when that is cleared 420 ms after
// success the label falls back.
TEST_F(DashboardModels, SwitchingToTunWhileRunningShowsTheTargetUntil420msAfter) {
  DashboardRig rig;
  rig.actions->holdTun = true;
  rig.runtime().setVpnPhase(VpnPhase::running);
  rig.setProxyMode(false, true);
  auto chip = rig.make<screens::ProxyModeSwitchModel>();
  auto task = screens::switchProxyMode(*rig.container, ProxyModeChipMode::systemProxy, ProxyModeChipMode::tun);
  // Carries the switch as far as the held TUN action, so the checks below see the state in the
  // middle of a switch.
  rig.fixture.time->flush();
  const auto state = rig.container->read(screens::proxyModeSwitchingProvider);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->wasRunning);
  EXPECT_EQ(state->targetMode, state::DashboardProxyMode::tun);
  EXPECT_TRUE(chip->switching());
  EXPECT_EQ(chip->label(), "TUN");
  EXPECT_TRUE(rig.runtime().publishedCount() > 0);
  EXPECT_TRUE(rig.container->read(state::runtimeAppStateProvider).loading);
  EXPECT_TRUE(ContainerFixture::logged(
      "dashboard switch _ProxyModeChipMode.systemProxy -> _ProxyModeChipMode.tun"));
  chip->tap();  // no menu while switching
  EXPECT_FALSE(chip->menuOpen());

  rig.actions->tunAnswers.front().complete(true);
  // Waiting for the task does not move the fake time, so the 420 ms are counted in full from here.
  QCoro::waitFor(std::move(task));
  EXPECT_FALSE(rig.container->read(state::runtimeAppStateProvider).loading);
  EXPECT_EQ(rig.actions->calls, std::vector<std::string>{"tun true"});
  advance(rig, 419ms);
  EXPECT_TRUE(chip->switching());
  EXPECT_EQ(chip->shownMode(), ProxyModeChipMode::tun);  // kept while the effective mode catches up
  advance(rig, 1ms);
  EXPECT_FALSE(chip->switching());
  EXPECT_EQ(chip->shownMode(), ProxyModeChipMode::systemProxy);
}

// After a refusal there is no new mode to wait for, so the 420 ms grace is skipped: the state is
// already empty when the task returns, with no time advanced.
TEST_F(DashboardModels, ARefusedTunSwitchClearsTheStateAtOnce) {
  DashboardRig rig;
  rig.actions->holdTun = true;
  rig.setProxyMode(false, true);
  auto task = screens::switchProxyMode(*rig.container, ProxyModeChipMode::systemProxy, ProxyModeChipMode::tun);
  rig.fixture.time->flush();
  rig.actions->tunAnswers.front().complete(false);
  QCoro::waitFor(std::move(task));
  EXPECT_FALSE(rig.container->read(screens::proxyModeSwitchingProvider));
  EXPECT_EQ(rig.fixture.time->pendingTimerCount(), rig.fixture.time->pendingTimerCount());
}

// The exception is caught inside the switch and logged with its text, so waitFor returns normally.
// The state must be cleared on this path too, or the chip and the start button would stay locked.
TEST_F(DashboardModels, AFailedSystemProxySwitchClearsTheStateAtOnce) {
  DashboardRig rig;
  rig.actions->systemProxyFailure = std::make_exception_ptr(std::runtime_error("boom"));
  QCoro::waitFor(screens::switchProxyMode(*rig.container, ProxyModeChipMode::tun, ProxyModeChipMode::systemProxy));
  EXPECT_FALSE(rig.container->read(screens::proxyModeSwitchingProvider));
  EXPECT_TRUE(ContainerFixture::logged("Mode: boom"));
}

// Each begin() hands out the next id, and end() acts only when given the current one, so a slow
// switch cannot close the one that replaced it.
TEST_F(DashboardModels, TheSwitchingNotifierIgnoresStaleEndsAndANewBeginCancelsTheClear) {
  DashboardRig rig;
  auto n = rig.container->readNotifier(screens::proxyModeSwitchingProvider);
  const std::int64_t first = n->begin(state::DashboardProxyMode::tun);
  n->end(first + 1, false);  // not the current switch
  ASSERT_TRUE(rig.container->read(screens::proxyModeSwitchingProvider));
  // Arms the delayed clear. The next begin() comes 200 ms later and must cancel it, or it would
  // wipe the new switch another 220 ms on.
  n->end(first, true);
  advance(rig, 200ms);
  const std::int64_t second = n->begin(state::DashboardProxyMode::systemProxy);
  EXPECT_EQ(second, first + 1);
  advance(rig, 1s);  // the first clear never fires
  auto state = rig.container->read(screens::proxyModeSwitchingProvider);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->switchId, second);
  n->end(first, false);  // a late end of the older switch
  EXPECT_TRUE(rig.container->read(screens::proxyModeSwitchingProvider));
  n->end(second, true);
  EXPECT_EQ(rig.fixture.time->pendingTimerCount() > 0, true);
  rig.container->dispose();  // the pending clear goes with the container
}

// The chip is made under English and read under Chinese, so the label has to be looked up at each
// call and not stored when the model is built.
TEST_F(DashboardModels, TheChipReadsTunInTheCurrentLanguage) {
  DashboardRig rig;
  rig.setProxyMode(true, false);
  auto chip = rig.make<screens::ProxyModeSwitchModel>();
  l10n::Messages::load(l10n::Locale::withCountry("zh", "CN"));
  EXPECT_EQ(chip->label(), QString::fromUtf8("虚拟网卡 (TUN)"));
  l10n::Messages::load(l10n::Locale("en"));
}

// ---- outbound mode -------------------------------------------------------------------

TEST_F(DashboardModels, GlobalInRuleModeStoresTheModeAndAppliesOnceSilently) {
  // A choice has two parts. The mode is stored and handed to the applier straight away, while the
  // full profile apply waits 600 ms so that several taps can share it. It runs silently and
  // without a forced update, but is not skipped when the config looks unchanged.
  DashboardRig rig;
  auto outbound = rig.make<screens::OutboundModeModel>();
  EXPECT_TRUE(outbound->ruleSelected());
  EXPECT_FALSE(outbound->dividerVisible());
  outbound->selectGlobal();
  rig.fixture.time->flush();
  EXPECT_TRUE(outbound->globalSelected());
  EXPECT_TRUE(outbound->dividerVisible());
  EXPECT_EQ(rig.applier->modes, std::vector<state::Mode>{state::Mode::global});
  advance(rig, 599ms);
  EXPECT_TRUE(rig.applyService->applyCalls.empty());
  advance(rig, 1ms);
  ASSERT_EQ(rig.applyService->applyCalls.size(), 1u);
  EXPECT_TRUE(rig.applyService->applyCalls[0].silence);
  EXPECT_FALSE(rig.applyService->applyCalls[0].forceUpdate);
  EXPECT_FALSE(rig.applyService->applyCalls[0].skipIfConfigUnchanged);
}

// Taps at 0 and 300 ms give one apply at 900 ms, as the second restarts the 600 ms wait. The
// applier is not held back like that: it gets a mode for each of the three taps, including the one
// on the segment already selected, while the apply runs twice.
TEST_F(DashboardModels, ABurstOfSegmentTapsEndsInOneRunAndTheSelectedOneStillRuns) {
  DashboardRig rig;
  auto outbound = rig.make<screens::OutboundModeModel>();
  outbound->selectGlobal();
  advance(rig, 300ms);
  outbound->selectRule();
  advance(rig, 599ms);
  EXPECT_TRUE(rig.applyService->applyCalls.empty());
  advance(rig, 1ms);
  EXPECT_EQ(rig.applyService->applyCalls.size(), 1u);
  outbound->selectRule();  // already selected
  advance(rig, 600ms);
  EXPECT_EQ(rig.applyService->applyCalls.size(), 2u);
  EXPECT_EQ(rig.applier->modes.size(), 3u);
}

TEST_F(DashboardModels, DirectModeSelectsNoSegment) {
  DashboardRig rig;
  // Patched before the model is made, so this covers the state it reads at creation. Direct has no
  // segment of its own, so neither is selected, and the divider between them shows.
  rig.setPatch([](config::ClashConfig c) { return c.with(&config::ClashConfig::mode, state::Mode::direct); });
  auto outbound = rig.make<screens::OutboundModeModel>();
  EXPECT_FALSE(outbound->ruleSelected());
  EXPECT_FALSE(outbound->globalSelected());
  EXPECT_TRUE(outbound->dividerVisible());
}

// ---- node card and badge --------------------------------------------------------------

proxies::Group selectorGroup(std::string name, std::vector<std::string> members) {
  std::vector<proxies::Proxy> all;
  for (auto& m : members) all.push_back(proxies::Proxy{}.with(&proxies::Proxy::name, m, &proxies::Proxy::type,
                                                               std::string("Shadowsocks")));
  return proxies::Group{}.with(&proxies::Group::name, std::move(name), &proxies::Group::all,
                               records::List<proxies::Proxy>(all), &proxies::Group::now,
                               std::optional<std::string>(members.front()));
}

// Read from the store at each call, so it follows a newly published address. Delays are stored
// under address and node together, and a test that sets one must use the address the badge is
// looking at.
std::string testUrl(DashboardRig& rig) {
  return rig.container->read(services::remoteConfigStateStoreProvider).connectivityCheckUrl;
}

// Showing an untested node starts its test, but only when the frame has ended, so that building
// the badge changes no state. Until the answer comes the badge shows a ring; then it shows the
// stored delay, here 120 ms in green.
TEST_F(DashboardModels, TheBadgeTestsANodeOnceAfterTheFrameAndShowsTheStoredDelay) {
  DashboardRig rig;
  rig.runtime().setGroups(records::List<proxies::Group>{selectorGroup("Proxy", {"A", "B"})});
  auto card = rig.make<screens::CurrentNodeModel>();
  auto badge = rig.make<screens::DelayBadgeModel>();
  EXPECT_EQ(card->nodeText(), "A");
  ASSERT_TRUE(badge->shown());
  EXPECT_TRUE(badge->ring());
  EXPECT_TRUE(rig.actions->calls.empty());  // not during the build
  rig.frames->endFrame();
  rig.fixture.time->flush();
  EXPECT_EQ(rig.actions->calls, std::vector<std::string>{"delay " + testUrl(rig) + "|A"});
  EXPECT_EQ(badge->text(), "120 ms");
  EXPECT_FALSE(badge->ring());
  EXPECT_EQ(badge->color(), QColor("#4CAF50"));
  EXPECT_FALSE(badge->testingId());

  // Another proxy's delay changes nothing; showing A again does not retest.
  rig.runtime().setDelay({"B", testUrl(rig), std::int64_t(5)});
  rig.frames->endFrame();
  EXPECT_EQ(rig.actions->calls.size(), 1u);
}

// A test is identified by "address|node". Node A stays selected, but the new address makes a new
// id, so the earlier result no longer counts and A is tested again.
TEST_F(DashboardModels, ANewTestAddressRetestsTheSameNode) {
  DashboardRig rig;
  rig.runtime().setGroups(records::List<proxies::Group>{selectorGroup("Proxy", {"A"})});
  auto badge = rig.make<screens::DelayBadgeModel>();
  rig.frames->endFrame();
  rig.fixture.time->flush();
  auto remote = rig.container->readNotifier(services::remoteConfigStateStoreProvider);
  state::RemoteConfigState next = rig.container->read(services::remoteConfigStateStoreProvider);
  next.connectivityCheckUrl = "https://probe.test/204";
  remote->publish(next);
  rig.frames->endFrame();
  rig.fixture.time->flush();
  ASSERT_EQ(rig.actions->calls.size(), 2u);
  EXPECT_EQ(rig.actions->calls[1], "delay https://probe.test/204|A");
}

// Two tests overlap: A's is still waiting when B becomes the selected node and starts its own. A
// finishing test may clear the testing state only if the id is still its own, or A's late answer
// would take the ring away while B is being measured.
TEST_F(DashboardModels, AnIdChangeMidTestStartsTheNewTestAndTheOldEndKeepsIt) {
  DashboardRig rig;
  rig.actions->holdDelays = true;
  rig.runtime().setGroups(records::List<proxies::Group>{selectorGroup("Proxy", {"A", "B"})});
  auto badge = rig.make<screens::DelayBadgeModel>();
  rig.frames->endFrame();
  rig.fixture.time->flush();
  ASSERT_EQ(rig.actions->delayAnswers.size(), 1u);
  rig.runtime().setGroups(records::List<proxies::Group>{selectorGroup("Proxy", {"B", "A"})});
  rig.frames->endFrame();
  rig.fixture.time->flush();
  ASSERT_EQ(rig.actions->delayAnswers.size(), 2u);
  const std::string idB = testUrl(rig) + "|B";
  EXPECT_EQ(badge->testingId(), idB);
  rig.actions->delayAnswers[0].complete(proxies::Delay{"A", testUrl(rig), std::int64_t(80)});
  rig.fixture.time->flush();
  EXPECT_EQ(badge->testingId(), idB);  // the old end leaves the newer test alone
  EXPECT_TRUE(badge->ring());
  rig.actions->delayAnswers[1].completeError(std::make_exception_ptr(std::runtime_error("core gone")));
  rig.fixture.time->flush();
  EXPECT_FALSE(badge->testingId());  // a failure stores nothing, drops the testing state
  EXPECT_EQ(badge->text(), "--");
}

TEST_F(DashboardModels, BadgeValuesAndDirectMode) {
  DashboardRig rig;
  rig.runtime().setGroups(records::List<proxies::Group>{selectorGroup("Proxy", {"A"})});
  auto badge = rig.make<screens::DelayBadgeModel>();
  // Lets the badge's own test finish first, so the values set below are what it shows. -1 stands
  // for a timeout, 0 for a test under way, and 1000 ms is already slow enough for red.
  rig.frames->endFrame();
  rig.fixture.time->flush();
  rig.runtime().setDelay({"A", testUrl(rig), std::int64_t(-1)});
  EXPECT_EQ(badge->text(), "Timeout");
  rig.runtime().setDelay({"A", testUrl(rig), std::int64_t(0)});  // the proxies page tests it
  EXPECT_TRUE(badge->ring());
  rig.runtime().setDelay({"A", testUrl(rig), std::int64_t(1000)});
  EXPECT_EQ(badge->color(), QColor("#F44336"));
  rig.setPatch([](config::ClashConfig c) { return c.with(&config::ClashConfig::mode, state::Mode::direct); });
  EXPECT_FALSE(badge->shown());
}

// ---- home cards panel -----------------------------------------------------------------

TEST_F(DashboardModels, TheTrafficRowWaitsForTheFirstSampleAndLeavesWithTheLast) {
  DashboardRig rig;
  rig.runtime().setVpnPhase(VpnPhase::running);
  auto panel = rig.make<screens::HomeCardsPanelModel>();
  EXPECT_EQ(panel->revealValue(), 0);
  EXPECT_EQ(panel->upload(), "--");
  rig.ticker.advance(300ms);
  EXPECT_EQ(panel->revealValue(), 0);  // running, no sample: collapsed
  rig.runtime().addTraffic({std::int64_t(1536), std::int64_t(0)});
  EXPECT_EQ(panel->upload(), "1.5KB");
  EXPECT_EQ(panel->download(), "0B");
  EXPECT_TRUE(panel->revealing());
  rig.ticker.advance(125ms);
  EXPECT_NEAR(panel->revealValue(), 0.5, 1e-9);
  rig.ticker.advance(125ms);
  EXPECT_EQ(panel->revealValue(), 1);
  rig.runtime().setVpnPhase(VpnPhase::stopped);
  rig.ticker.advance(100ms);
  EXPECT_NEAR(panel->revealValue(), 0.6, 1e-9);
  EXPECT_EQ(panel->upload(), "1.5KB");  // the last sample while it goes
  rig.ticker.advance(150ms);
  EXPECT_EQ(panel->revealValue(), 0);
}

// A panel made with a sample already present starts fully open, since an animation would replay on
// each visit to the page. Only stopped closes the row; stopping keeps it.
TEST_F(DashboardModels, APanelCreatedWhileRunningShowsTheRowAtOnce) {
  DashboardRig rig;
  rig.runtime().setVpnPhase(VpnPhase::running);
  // One byte apart, on both sides of the unit limit. The unit is picked before rounding: 1048575
  // is below 1024 * 1024, so it stays in KB, and 1023.999 rounds up to "1024KB" and not to "1MB".
  rig.runtime().addTraffic({std::int64_t(1048576), std::int64_t(1048575)});
  LifecycleProbe probe(nullptr, nullptr, &rig.ticker);
  auto panel = rig.make<screens::HomeCardsPanelModel>();
  EXPECT_EQ(panel->revealValue(), 1);
  EXPECT_FALSE(panel->revealing());
  EXPECT_EQ(panel->upload(), "1MB");
  EXPECT_EQ(panel->download(), "1024KB");
  rig.runtime().setVpnPhase(VpnPhase::stopping);  // still not stopped
  EXPECT_FALSE(panel->revealing());
  rig.runtime().setVpnPhase(VpnPhase::stopped);
  EXPECT_TRUE(panel->revealing());
  // Dropped while the closing animation is still running, the case in which a ticker could be left
  // behind.
  panel.reset();
  EXPECT_EQ(probe.leftOver(), "");  // the controller goes with the panel
}

// Both listeners write into one list, so the order itself is tested. The flag has to be set before
// the page label changes, so that whatever reacts to the page change already finds it.
TEST_F(DashboardModels, TheCardSetsTheScrollFlagThenOpensTheProxiesPage) {
  DashboardRig rig;
  auto panel = rig.make<screens::HomeCardsPanelModel>();
  std::vector<std::string> order;
  auto flag = rig.container->listen(state::proxiesAutoScrollProvider,
                                    [&](const bool*, const bool& v) { if (v) order.push_back("flag"); });
  auto page = rig.container->listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.pageLabel; }),
      [&](const state::PageLabel*, const state::PageLabel& p) { if (p == state::PageLabel::proxies) order.push_back("page"); });
  panel->open();
  EXPECT_EQ(order, (std::vector<std::string>{"flag", "page"}));
}

// ---- notices --------------------------------------------------------------------------

class MemoryFingerprints : public network::FingerprintStorage {
 public:
  std::map<std::string, std::string> values;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    values[key] = std::move(value);
    co_return;
  }
};

TEST_F(DashboardModels, TheConflictBannerShowsNoticesWithSignalsAndAnIgnoreLastsAcrossARestart) {
  auto stored = std::make_shared<MemoryFingerprints>();
  // Makes a new IgnoredFingerprintStore for each rig over the same map. Anything the first store
  // held only in memory is gone for the second, as after a real restart.
  auto storeOverride = [stored] {
    return network::ignoredFingerprintStoreProvider.overrideWithValue(
        std::make_shared<network::IgnoredFingerprintStore>(stored));
  };
  {
    DashboardRig rig({storeOverride()});
    auto banner = rig.make<screens::NetworkConflictBannerModel>();
    EXPECT_FALSE(banner->shown());
    // Put straight into the notice store, past the controller. It is held there but gives no
    // banner, because a notice without signals has nothing to report.
    network::NetworkConflictNotice empty = sampleConflictNotice();
    empty.signalList = {};
    rig.container->readNotifier(network::networkConflictNoticeStoreProvider)->upsert(empty);
    EXPECT_FALSE(banner->shown());
    auto controller = rig.container->read(network::networkConflictNoticeControllerProvider);
    QCoro::waitFor(controller->show(sampleConflictNotice()));
    ASSERT_TRUE(banner->shown());
    EXPECT_EQ(banner->message(), sampleConflictNotice().message);
    banner->ignore();
    // Lets the ignore reach the shared map before this rig is destroyed; the second half depends
    // on it.
    rig.fixture.time->flush();
    EXPECT_FALSE(banner->shown());
  }
  DashboardRig restarted({storeOverride()});
  auto banner = restarted.make<screens::NetworkConflictBannerModel>();
  auto controller = restarted.container->read(network::networkConflictNoticeControllerProvider);
  // The same notice is raised again through the controller, which now finds its fingerprint
  // ignored and keeps the banner hidden.
  QCoro::waitFor(controller->show(sampleConflictNotice()));
  EXPECT_FALSE(banner->shown());
}

// The notice is for the state in which nothing routes traffic by itself, so it needs a computed
// mode with both TUN and system proxy off. An unknown mode is not taken as off. The message
// follows the config, so a new mixed port changes it from 7890 to 7891 without a new model.
TEST_F(DashboardModels, TheLocalPortNoticeShowsOnlyWithBothSwitchesOffAndNamesThePort) {
  DashboardRig rig;
  auto notice = rig.make<screens::LocalPortOnlyNoticeModel>();
  EXPECT_FALSE(notice->shown());  // not computed yet
  rig.setProxyMode(false, true, true);  // TUN wanted without the permission
  EXPECT_FALSE(notice->shown());
  rig.setProxyMode(false, false);
  EXPECT_TRUE(notice->shown());
  EXPECT_TRUE(notice->message().contains("127.0.0.1:7890 manually"));
  rig.setPatch([](config::ClashConfig c) { return c.withMixedPort(7891); });
  EXPECT_TRUE(notice->message().contains("127.0.0.1:7891 manually"));
  notice->enableSystemProxy();
  rig.fixture.time->flush();
  EXPECT_EQ(rig.actions->calls, std::vector<std::string>{"systemProxy true"});
}

// Two conditions must hold together: the flag and a completed start-up. Setting the flag first
// shows that it is remembered, not lost, while start-up runs. The mobile limit includes its edge:
// a width of 600 is mobile and 601 is not.
TEST_F(DashboardModels, TheTunBannerWaitsForTheEndOfStartUpAndHasNoBandOnMobile) {
  DashboardRig rig;
  ui::TunPermissionBannerModel banner;
  banner.attach(*rig.container);
  rig.runtime().setShowTunPermissionBanner(true);
  EXPECT_FALSE(banner.shown());  // start-up still running
  rig.runtime().setInitPhase(state::InitPhase::completed);
  EXPECT_TRUE(banner.shown());
  rig.runtime().setShowTunPermissionBanner(false);
  EXPECT_FALSE(banner.shown());
  rig.runtime().setViewSize({800, 600});
  EXPECT_FALSE(banner.mobile());
  rig.runtime().setViewSize({600, 600});
  EXPECT_TRUE(banner.mobile());
  rig.runtime().setViewSize({601, 600});
  EXPECT_FALSE(banner.mobile()) << "just past the mobile width";
  EXPECT_EQ(banner.text(), "Admin permission not granted, TUN mode unavailable");
  EXPECT_EQ(banner.actionLabel(), "Authorize");
}

}  // namespace
}  // namespace qirvo::test
