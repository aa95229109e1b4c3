// The tray's component: what makes the menu and the title follow the app,
// and where the tray's events go.
#include <gtest/gtest.h>

#include "app/core/providers/tray_state_provider.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/startup/single_instance.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/shell/tray/view/tray_component.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/support/async_probe.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/support/recording_window_manager.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

// A notifier the test can write to. The container's overrides watch it in place of the real state,
// so set() reaches the component as an ordinary state change.
template <class S>
class Source : public state::Notifier<S> {
 public:
  S build() override { return S{}; }
  void set(S v) { this->setState(std::move(v)); }
};
const state::NotifierProvider<Source<core::TrayState>> traySource{"traySource", state::Lifetime::keepAlive};
const state::NotifierProvider<Source<state::AppSettingProps>> settingsSource{"settingsSource",
                                                                               state::Lifetime::keepAlive};

// Records titles, menu clicks and pop-ups. updateMenu records nothing, because the fixture counts
// menu updates through the callback it gives to attach.
class RecordingTray final : public TrayController {
 public:
  QStringList calls;
  std::function<void(const TrayEvent&)> listener;
  std::weak_ptr<void> listening;

  QCoro::Task<void> updateMenu(bool, core::TrayState, Actions) override { co_return; }
  QCoro::Task<void> updateTitle(std::optional<state::Traffic> sample, bool show) override {
    // A missing sample prints as "none" and the flag as 1 or 0, so 1536 up and 0 down with the
    // speed shown give "title(1536/0, 1)".
    calls << QStringLiteral("title(%1, %2)")
                 .arg(sample ? QStringLiteral("%1/%2").arg(sample->up.toDouble()).arg(sample->down.toDouble())
                             : QStringLiteral("none"))
                 .arg(show);
    co_return;
  }
  TrayListening listen(std::function<void(const TrayEvent&)> onEvent) override {
    listener = std::move(onEvent);
    // The value means nothing; only the handle's lifetime counts. The weak copy expires when the
    // component lets go of it.
    auto handle = std::make_shared<int>(0);
    listening = handle;
    return handle;
  }
  bool runMenuItem(int id) override {
    calls << QStringLiteral("run(%1)").arg(id);
    return true;
  }
  QCoro::Task<void> popUpContextMenu() override {
    calls << QStringLiteral("popUp");
    co_return;
  }
  // Delivers an event only while the handle is held, so nothing is called on behalf of a component
  // that has stopped listening.
  void raise(TrayEvent::Kind kind, int id = 0) {
    if (!listening.expired()) listener({kind, id});
  }
};

// These tests look only at the controller's paused state, so the frame calls can do nothing.
struct NoFrames : FrameDispatcher {
  void detachFrameHandlers() override {}
  void attachFrameHandlers() override {}
  void scheduleFrame() override {}
  void renderOneFrame() override {}
};

// The members build on each other from top to bottom: clock, timers, renderer. The component comes
// after the container it is attached to, so it is destroyed before it.
struct TrayComponentFixture : ::testing::Test {
  async::FakeTime time;
  TimerRegistry timers{time};
  std::shared_ptr<RenderController> render = std::make_shared<RenderController>(std::make_unique<NoFrames>(), timers);
  std::shared_ptr<test::RecordingWindowManager> windows = std::make_shared<test::RecordingWindowManager>();
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  // The same object under its base type, as the provider hands it out; the tests use the other
  // pointer to reach the records.
  std::shared_ptr<TrayController> trayRow = tray;
  // A real WindowController over a recording window manager, so a tray event can be followed down
  // to the window calls.
  std::shared_ptr<System> system = std::make_shared<System>(System{
      .windowController = std::make_shared<WindowController>(std::make_shared<SingleInstanceServer>(), nullptr,
                                                             windows, [](int) {}),
      .isTV = false});
  std::unique_ptr<state::ProviderContainer> container;
  int updates = 0;
  TrayComponent component;

  void SetUp() override {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        core::trayStateProvider.overrideWith([](state::Ref& ref) { return ref.watch(traySource); }),
        state::appSettingProvider.overrideWith([](state::Ref& ref) { return ref.watch(settingsSource); }),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
        trayControllerProvider.overrideWith([this](state::Ref&) { return trayRow; }),
        systemProvider.overrideWithValue(system),
        renderControllerProvider.overrideWithValue(render),
    });
    // The callback takes the place of the menu update and only counts, so these tests check when
    // an update happens and not what the menu holds.
    component.attach(*container, [this](state::ProviderContainer&) { ++updates; });
  }
  // One test has already disposed of the component by this point, so dispose has to bear a second
  // call.
  void TearDown() override { component.dispose(); }
  state::RuntimeAppState& app() { return *container->readNotifier(state::runtimeAppStateProvider); }
  // The condition never holds, so this spins for the full 20 ms. That gives posted updates time to
  // run, and unwanted ones time to show up.
  void settle() { test::spinUntil([] { return false; }, 20ms); }
};

TEST_F(TrayComponentFixture, TheMenuFollowsEachNewTrayState) {
  settle();
  EXPECT_EQ(updates, 1) << "at once";
  container->readNotifier(traySource)->set(core::TrayState{}.with(&core::TrayState::isStart, true));
  settle();
  EXPECT_EQ(updates, 2);
  container->readNotifier(traySource)->set(core::TrayState{}.with(&core::TrayState::isStart, true));
  settle();
  EXPECT_EQ(updates, 2) << "an equal state";
  // Equal to the very first state but not to the current one, so it counts as a change.
  container->readNotifier(traySource)->set(core::TrayState{});
  settle();
  EXPECT_EQ(updates, 3);
}

TEST_F(TrayComponentFixture, TheTitleFollowsTheSampleWhileRunningAndTheSpeedSetting) {
  settle();
  EXPECT_EQ(tray->calls, QStringList{"title(none, 1)"}) << "at once";
  tray->calls.clear();
  app().addTraffic({.up = 5, .down = 6});
  EXPECT_TRUE(tray->calls.isEmpty()) << "no sample while stopped";
  // Starting brings out the sample that was added while stopped: it was kept, just not shown, and
  // becomes "title(5/6, 1)".
  app().setVpnPhase(state::VpnPhase::running);
  app().addTraffic({.up = 1536, .down = 0});
  container->readNotifier(settingsSource)
      ->set(state::AppSettingProps{}.with(&state::AppSettingProps::showTraySpeed, false));
  // Stopping already counts as not running, so the sample becomes "none" while the flag keeps its
  // last value, 0.
  app().setVpnPhase(state::VpnPhase::stopping);
  settle();
  EXPECT_EQ(tray->calls, (QStringList{"title(5/6, 1)", "title(1536/0, 1)", "title(1536/0, 0)", "title(none, 0)"}));
}

TEST_F(TrayComponentFixture, TheTraysEventsReachTheWindowTheMenuAndTheRenderer) {
  // Cleared without settling first, so the first title must have been sent inside attach; a later
  // one would break the exact comparison below.
  tray->calls.clear();
  tray->raise(TrayEvent::Kind::leftMouseDown);
  settle();
  EXPECT_TRUE(windows->calls.contains("show"));
  windows->calls.clear();
  // Three events, one pop-up: of these only the press of the right button opens the menu, and none
  // of them touches the window.
  tray->raise(TrayEvent::Kind::leftMouseUp);
  tray->raise(TrayEvent::Kind::rightMouseUp);
  tray->raise(TrayEvent::Kind::rightMouseDown);
  settle();
  EXPECT_TRUE(windows->calls.isEmpty());
  EXPECT_EQ(tray->calls, QStringList{"popUp"});

  // Paused first, so that the resume caused by the click can be seen.
  render->pause();
  tray->raise(TrayEvent::Kind::menuItemClick, 7);
  // Checked without settling: the item runs within the event call itself.
  EXPECT_EQ(tray->calls.last(), "run(7)");
  EXPECT_FALSE(render->paused()) << "a hidden window draws what the action shows";
  time.advance(5s);
  EXPECT_TRUE(render->paused()) << "and pauses again 5 s later";
}

TEST_F(TrayComponentFixture, AfterDisposeNothingReachesTheTray) {
  settle();
  test::LifecycleProbe probe(&time);
  // An update that was posted but has not run when the component goes.
  container->readNotifier(traySource)->set(core::TrayState{}.with(&core::TrayState::autoLaunch, true));
  // Has to drop the posted update as well as the subscriptions; the count below stays at 1 only if
  // both are gone.
  component.dispose();
  EXPECT_EQ(probe.leftOver(), "");
  EXPECT_TRUE(tray->listening.expired()) << "no longer the tray's listener";
  container->readNotifier(traySource)->set(core::TrayState{}.with(&core::TrayState::isStart, true));
  app().setVpnPhase(state::VpnPhase::running);
  app().addTraffic({.up = 1, .down = 1});
  settle();
  // The one update is the first, from attach. Neither the change made just before dispose nor the
  // one after it adds to it.
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(tray->calls.contains("title(1/1, 1)"));
}

// With no controller there is nothing to listen to and nothing to send a title to. Starting and
// adding traffic are what would normally send one, so they check that the component copes with a
// null controller.
TEST(TrayComponentWithoutTray, FollowsTheStateAndLeavesTheTitleAlone) {
  state::ProviderContainer container(std::vector<state::Override>{
      core::trayStateProvider.overrideWith([](state::Ref& ref) { return ref.watch(traySource); }),
      state::appSettingProvider.overrideWith([](state::Ref& ref) { return ref.watch(settingsSource); }),
      state::runtimeAppStateProvider.overrideWith(
          [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
      trayControllerProvider.overrideWithValue(nullptr)});
  int updates = 0;
  TrayComponent component;
  component.attach(container, [&](state::ProviderContainer&) { ++updates; });
  container.readNotifier(state::runtimeAppStateProvider)->setVpnPhase(state::VpnPhase::running);
  container.readNotifier(state::runtimeAppStateProvider)->addTraffic({.up = 1, .down = 1});
  test::spinUntil([&] { return updates > 0; });
  // The callback still runs once from attach. The phase and the traffic add nothing, because the
  // tray state here comes from traySource, which does not change.
  EXPECT_EQ(updates, 1) << "updateTray itself finds no controller";
}

}  // namespace
}  // namespace qirvo::shell
