// The root's system-proxy layer against the macOS tools emulator: a VPN start
// with the system-proxy setting points the emulated services at the core's
// mixed port, a stop clears them, and the exit's clear finds the same platform.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include "app/core/control/system_proxy_platform.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/supervision/app_lifecycle.h"
#include "app/shell/ui/app_media_scope.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/format/measure.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/network/system_proxy/system_proxy_sync.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/ui/root_layers.h"
#include "app/shell/window/window_controller.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/app/shell/container/container_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/recording_window_manager.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::shell {
namespace {

using macos_tools::json;
using namespace std::chrono_literals;

// The effective mode from the settings alone, the ownership check passed.
std::shared_ptr<core::ProxyModeNotifier> modeOver(state::ProviderContainer& c) {
  // The callbacks hold the container by reference and read the settings when asked, so edits made
  // later in a test count. The container has to outlive the notifier.
  core::ProxyModeNotifier::Sources s;
  s.tunWanted = [&c] { return c.read(state::clashConfigPatchProvider).tun.enable; };
  s.systemProxy = [&c] { return c.read(state::networkSettingProvider).systemProxy; };
  // Ready at once with true, so the mode depends on the two settings and not on who owns the
  // core's files.
  s.hasAdminOwnership = []() -> QCoro::Task<bool> { co_return true; };
  s.publish = [&c](const core::ProxyModeState& m) { c.readNotifier(core::proxyModeProvider)->publish(m); };
  return std::make_shared<core::ProxyModeNotifier>(s);
}

// Each test starts the layer, changes the VPN phase and waits for the log to show that the apply
// has finished; the result is then read from the emulator's state. The log is the only clock here,
// so the wording of the [SYS_PROXY] lines matters.
class RootSystemProxyTest : public ::testing::Test {
 protected:
  // The log has to be cleared because the counts below start from zero. Port 7890 and the bypass
  // entry localhost are the values the connect test looks for in the emulator.
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    json state = macos_tools::defaultState();
    state["services"] = json::array({{{"name", "Wi-Fi"}, {"device", "en0"}}});
    sandbox.setState(state);
    settings.editPatch([](config::ClashConfig& c) { c.mixedPort = 7890; });
    settings.editNetwork([](state::NetworkProps& n) {
      n.systemProxy = true;
      n.bypassDomain = {"localhost"};
    });
    // The overlay is reachable through the context and the context through the navigator, so a
    // failure message would land in the recording overlay.
    context->overlay = &overlay;
    navigator->current = context;
  }
  // The layer goes first, so that it starts no further apply while the wait below compares the
  // counts.
  void TearDown() override {
    sync.reset();
    // Writes already begun run to their end; the emulator's root must outlive them.
    EXPECT_TRUE(qirvo::test::spinUntil([] { return logged("before") == logged("after result="); }, 20s));
    qunsetenv("QIRVO_TOOL_ROOT");
  }

  // Counts lines and not occurrences. The part may be loose: "after result=" matches starts and
  // stops alike, "start after result=true" successful starts alone.
  static int logged(const QString& part) {
    int n = 0;
    for (const QString& l : shell::viewerLogBuffer().lines())
      if (l.contains(QStringLiteral("[SYS_PROXY]")) && l.contains(part)) ++n;
    return n;
  }
  // Waits for an apply after the `done` ones, and for every apply begun to have written.
  static void settle(int done) {
    // Both conditions are needed. The first keeps the wait from ending before the new apply has
    // begun, when the counts are still equal; the second keeps it from ending while another one is
    // half done.
    EXPECT_TRUE(qirvo::test::spinUntil(
        [done] { return logged("after result=") > done && logged("before") == logged("after result="); }, 20s));
  }

  // Index 0 is the Wi-Fi service from SetUp, the one service in the emulated state.
  json webProxy() const { return sandbox.state()["services"][0]["webProxy"]; }
  bool webProxyAt(int port) const {
    const json p = webProxy();
    // All three have to match: a proxy switched on with an old port would otherwise pass.
    return p["enabled"] == true && p["host"] == "127.0.0.1" && p["port"] == port;
  }
  bool webProxyOff() const { return webProxy()["enabled"] == false; }
  void setPhase(state::VpnPhase phase) { settings.runtime()->setVpnPhase(phase); }

  qirvo::test::TempDir dir{"rootproxy"};
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  qirvo::test::RecordingMessageOverlay overlay;
  std::shared_ptr<qirvo::test::FakeViewContext> context = std::make_shared<qirvo::test::FakeViewContext>();
  std::shared_ptr<qirvo::test::FakeNavigatorHandle> navigator = std::make_shared<qirvo::test::FakeNavigatorHandle>();
  // Declared after context and navigator, which its override hands out. The second override runs
  // through the fixture's pointer and so gives the same navigator the tests change.
  qirvo::test::SettingsContainer settings{
      {core::proxyModeNotifierProvider.overrideWith([](state::Ref& ref) { return modeOver(ref.container()); }),
       ui::uiContextProvider.overrideWith([this](state::Ref&) { return ui::UiContext{navigator, nullptr, {}}; })}};
  std::unique_ptr<network::SystemProxySync> sync;
};

TEST_F(RootSystemProxyTest, ConnectSetsTheEmulatedProxyAndDisconnectClearsIt) {
  sync = startSystemProxySync(settings.container, std::make_shared<RootLayerContext>(settings.container));
  // The exit sequence's clear goes through the same, now registered, platform.
  EXPECT_NE(network::systemProxyPlatformSlot(), nullptr);
  // Starting the layer brings an apply of its own, before any phase change. With the VPN not
  // running it ends with the proxy off.
  settle(0);
  EXPECT_TRUE(webProxyOff());

  // Counted before the phase changes. Read afterwards, the number could already include the new
  // apply, and settle would wait for one more that does not come.
  int done = logged("after result=");
  setPhase(state::VpnPhase::running);
  settle(done);
  // Exactly one, so a single connect must not write the proxy twice.
  EXPECT_EQ(logged("start after result=true"), 1);
  EXPECT_TRUE(webProxyAt(7890)) << webProxy().dump();
  EXPECT_EQ(sandbox.state()["services"][0]["bypassDomains"], json::array({"localhost"}));

  done = logged("after result=");
  setPhase(state::VpnPhase::stopped);
  settle(done);
  EXPECT_TRUE(webProxyOff()) << webProxy().dump();
  // Both writes succeeded: no failure message.
  EXPECT_TRUE(overlay.shown.empty());
}

// Each row breaks one of the two conditions and leaves the other as SetUp made it.
TEST_F(RootSystemProxyTest, AConnectWithTheSettingOffOrInTunModeLeavesTheProxyAlone) {
  // Only one of the two conditions holds in each row.
  const std::function<void()> rows[] = {
      [this] { settings.editNetwork([](state::NetworkProps& n) { n.systemProxy = false; }); },
      [this] { settings.editPatch([](config::ClashConfig& c) { c.tun.enable = true; }); },
  };
  for (const auto& setUp : rows) {
    setUp();
    sync = startSystemProxySync(settings.container, std::make_shared<RootLayerContext>(settings.container));
    const int done = logged("after result=");
    setPhase(state::VpnPhase::running);
    settle(done);
    // The log is not cleared between the rows, so in the second one this still covers the first.
    EXPECT_EQ(logged("start before"), 0);
    EXPECT_TRUE(webProxyOff()) << webProxy().dump();
    // Ends the layer before the phase and the settings are put back; the resets below would
    // otherwise be changes for it to act on.
    sync.reset();
    setPhase(state::VpnPhase::stopped);
    // Both settings are restored whichever row has run, so the next one starts from the proxy
    // wanted and the TUN mode off.
    settings.editNetwork([](state::NetworkProps& n) { n.systemProxy = true; });
    settings.editPatch([](config::ClashConfig& c) { c.tun.enable = false; });
  }
}

TEST_F(RootSystemProxyTest, TheRootContextFollowsTheNavigatorAndEndsWithTheLayers) {
  // Looks up the navigator's context at each question and stores none: the answers below change
  // with navigator->current and come back with it.
  RootLayerContext root(settings.container);
  EXPECT_TRUE(root.mounted());
  EXPECT_EQ(root.messageOverlay(), &overlay);
  navigator->current = nullptr;  // not attached yet
  EXPECT_FALSE(root.mounted());
  EXPECT_EQ(root.messageOverlay(), nullptr);
  navigator->current = context;
  // The navigator has its context again, so the false that follows comes from end() alone.
  root.end();
  EXPECT_FALSE(root.mounted());
  EXPECT_EQ(root.providerContainer(), nullptr);
}

// The whole chain over a root container: every layer built and running, and
// nothing of them left once disposed.
class RootLayersChain : public ::testing::Test {
 protected:
  void SetUp() override { qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string())); }
  // The layers are taken down while their container still exists. The environment variable stays
  // until after the wait, for tools that are still running.
  void TearDown() override {
    layers.reset();
    container.reset();
    // The condition is never true, so this simply runs the event loop for 50 ms and lets work
    // already queued come to an end. The result is ignored on purpose.
    qirvo::test::spinUntil([] { return false; }, 50ms);
    qunsetenv("QIRVO_TOOL_ROOT");
  }
  // The seams replace what would need a running application: the lifecycle is driven by hand, the
  // tree counts as mounted, and frames end when a test says so.
  void build() {
    RootLayerSeams seams;
    seams.lifecycle = &lifecycle;
    seams.mounted = [] { return true; };
    seams.root.frames = &frames;
    layers = std::make_unique<RootLayers>(container, std::move(seams));
    layers->build();
  }

  qirvo::test::TempDir dir{"rootchain"};
  // Built from dir and therefore declared after it; in the same way the container below is made by
  // f, which has to exist first.
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  test::ContainerFixture f;
  std::shared_ptr<state::ProviderContainer> container{f.make(false)};
  core::ManualAppLifecycle lifecycle;
  qirvo::test::FakeFrameScheduler frames;
  std::unique_ptr<RootLayers> layers;
};

TEST_F(RootLayersChain, EveryLayerRunsUntilDisposedAndLeavesNothingBehind) {
  // Made before build(), so its baseline is an application without layers. What it reports later
  // is the difference to that.
  qirvo::test::LifecycleProbe probe(f.time.get(), &frames);
  build();
  EXPECT_TRUE(layers->mediaScope()->bound());
  EXPECT_NE(requireCommonTheme(*container), nullptr);
  EXPECT_DOUBLE_EQ(ui::requireMeasure(*container)->textScale(), 1.0);
  // No window channel and no connectivity channel in this container.
  EXPECT_EQ(layers->windowListener(), nullptr);
  EXPECT_EQ(layers->connectivityListener(), nullptr);
  ASSERT_NE(layers->tray(), nullptr);
  ASSERT_NE(layers->systemProxySync(), nullptr);
  EXPECT_TRUE(layers->systemProxySync()->mounted());
  EXPECT_FALSE(layers->root()->disposed());
  ASSERT_NE(layers->coreSupervisor(), nullptr);
  EXPECT_FALSE(layers->coreSupervisor()->isDisposed());
  // The supervisor's health probe is the one timer that runs.
  EXPECT_EQ(probe.leftOver(), "timers 0 -> 1");
  // The layer itself is built, but the shortcut inside it is null in this set-up.
  ASSERT_NE(layers->closeWindowShortcut(), nullptr);
  EXPECT_EQ(layers->closeWindowShortcut()->shortcut(), nullptr);

  // Taken before the disposal and read after it. This relies on dispose() ending the layers
  // without destroying them; they are freed when the test drops the RootLayers object.
  auto* sync = layers->systemProxySync();
  auto* root = layers->root();
  auto* supervisor = layers->coreSupervisor();
  layers->dispose();
  EXPECT_FALSE(sync->mounted());
  EXPECT_TRUE(root->disposed());
  EXPECT_TRUE(supervisor->isDisposed());
  // An empty report means the count is back at the baseline, so the supervisor's timer has been
  // stopped and no frame callback is waiting.
  EXPECT_EQ(probe.leftOver(), "");
  // A second disposal is harmless.
  layers->dispose();
}

TEST(CloseWindowShortcut, HidesToTheTrayEachTimeAndNothingWithoutAWindowController) {
  auto windows = std::make_shared<qirvo::test::RecordingWindowManager>();
  // The same steps with and without a controller: the second round shows that a null one is
  // accepted and calls nothing.
  for (const bool withWindow : {true, false}) {
    SCOPED_TRACE(withWindow);
    // The recorder is shared by both rounds, so the calls of the first must not be found in the
    // second.
    windows->calls.clear();
    auto controller = withWindow ? std::make_shared<WindowController>(nullptr, nullptr, windows, [](int) {})
                                 : std::shared_ptr<WindowController>();
    auto container = std::make_shared<state::ProviderContainer>(
        std::vector<state::Override>{windowControllerProvider.overrideWithValue(controller)});
    CloseWindowShortcut shortcut(container, nullptr);
    // Held down, the keys repeat: each hides again (the recording window
    // manager answers at once, so each hide has ended here).
    shortcut.activate();
    shortcut.activate();
    // Two activations give the pair twice: the window is hidden, then taken off the taskbar.
    const QStringList hidden{"hide", "setSkipTaskbar(1)", "hide", "setSkipTaskbar(1)"};
    EXPECT_EQ(windows->calls, withWindow ? hidden : QStringList());
    // After the container has gone, nothing.
    container->dispose();
    // Reading a provider from a disposed container would be an error, so the shortcut has to check
    // for that before it looks up the controller.
    shortcut.activate();
  }
}

TEST(RootColorScheme, FollowsTheSystemPaletteBetweenLightAndDark) {
  // The palette belongs to the whole application. It is saved here and put back at the end so that
  // later tests find it unchanged.
  const QPalette before = QGuiApplication::palette();
  ui::ColorScheme scheme;
  QPalette dark = before;
  // Both palettes differ from the saved one in the window colour alone, 32 against 240 on each
  // channel, so this role has to be enough to tell dark from light.
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QPalette light = before;
  light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
  QGuiApplication::setPalette(light);
  // The change of palette may reach the scheme as an event, so the loop gets a turn before each
  // check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(scheme.dark());
  QGuiApplication::setPalette(dark);
  QCoreApplication::processEvents();
  EXPECT_TRUE(scheme.dark());
  // Compares the scheme's colour with the table's dark entry, so the flag and the colours it hands
  // out have to switch together.
  EXPECT_EQ(scheme.color(QStringLiteral("surface")), *ui::schemeColor("surface", true));
  // Back to light, because a scheme that could only turn dark would have passed up to here.
  QGuiApplication::setPalette(light);
  QCoreApplication::processEvents();
  EXPECT_FALSE(scheme.dark());
  QGuiApplication::setPalette(before);
}

}  // namespace
}  // namespace qirvo::shell
