// The application's window controller and termination route over the host's
// window plugins, on a real window.
#include "host/lib/plugins/window_plugins.h"
#include "host/lib/window/app_delegate.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QWidget>

#include "app/platform/window_manager.h"
#include "app/shell/window/system.h"
#include "app/shell/window/termination_route.h"
#include "app/shell/ui/window_event_listener.h"
#include "app/shell/window/window_controller.h"
#include "app/core/control/control_providers.h"
#include "app/state/stores/config_store.h"
#include "tests/support/fake_app_control.h"
#include "tests/support/memory_config_store.h"
#include "tests/support/async_probe.h"
#include "tests/support/second_instance_run.h"

namespace qirvo::host {
namespace {

using test::spinUntil;

struct WindowPluginsFixture : ::testing::Test {
  platform::Messenger messenger;
  HostChannels channels{messenger};
  QWidget window;
  std::shared_ptr<WindowManagerPlugin> plugin = std::make_shared<WindowManagerPlugin>([this] { return &window; });
  std::vector<int> exits;
  std::shared_ptr<shell::WindowController> controller = std::make_shared<shell::WindowController>(
      std::make_shared<shell::SingleInstanceServer>(test::freeInstanceEndpoint()),
      nullptr, platform::WindowManagerClient::of(messenger), [this](int code) { exits.push_back(code); });

  void SetUp() override { plugin->registerWith(channels, plugin); }
};

TEST_F(WindowPluginsFixture, SetupSizesTheWindowAndPreventsClose) {
  window.move(40, 30);
  const QPoint before = window.pos();
  QCoro::waitFor(controller->setup({.width = 1000, .height = 700, .top = 100, .left = 200}));
  EXPECT_EQ(window.size(), QSize(1000, 700));
  EXPECT_EQ(window.minimumSize(), QSize(380, 400));
  EXPECT_EQ(window.pos(), before) << "the stored position is not applied";
  EXPECT_TRUE(plugin->preventClose());
  EXPECT_TRUE(plugin->titleBarHidden());
  EXPECT_FALSE(window.isVisible()) << "set-up does not show the window";

  QStringList events;
  auto sub = platform::WindowManagerClient::of(messenger)->listen([&](const QString& e) { events << e; });
  QCoro::waitFor(controller->show());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(plugin->skipTaskbar());
  window.close();
  ASSERT_TRUE(spinUntil([&] { return events.contains(QStringLiteral("close")); }));
  EXPECT_EQ(events.count(QStringLiteral("close")), 1);
  EXPECT_TRUE(window.isVisible()) << "a prevented close leaves the window open";
  // Moves and resizes are reported too: the geometry is saved from them.
  events.clear();
  window.move(window.pos() + QPoint(15, 10));
  ASSERT_TRUE(spinUntil([&] { return events.contains(QStringLiteral("moved")); }));
  window.resize(900, 650);
  ASSERT_TRUE(spinUntil([&] { return events.contains(QStringLiteral("resized")); }));

  window.resize(100, 100);
  EXPECT_EQ(window.size(), QSize(380, 400)) << "no smaller than the minimum";

  QCoro::waitFor(controller->hideToTray());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(plugin->skipTaskbar());
}

TEST_F(WindowPluginsFixture, TerminationRequestsReachTheExitWhileTheRouteListens) {
  PluginRegistrar registrar{channels, QStringLiteral("WindowExtPlugin")};
  WindowExtPlugin::registerWith(registrar);
  WindowExtPlugin* ext = WindowExtPlugin::sharedInstance();
  ASSERT_NE(ext, nullptr);
  const shell::System system{controller};
  shell::TerminationRoute route(messenger, system);
  route.start();
  ASSERT_TRUE(spinUntil([&] { return ext->terminateHandlerEnabled(); }));
  ext->passTerminationRequest();
  ASSERT_TRUE(spinUntil([&] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<int>{0});

  route.stop();
  ASSERT_TRUE(spinUntil([&] { return !ext->terminateHandlerEnabled(); }));
  ext->passTerminationRequest();
  QCoreApplication::processEvents();
  EXPECT_EQ(exits.size(), 1u) << "no exit once the route has stopped";
}

// The window listener registers with the window-extension plugin while it
// lives: the host then refuses its own quit and asks, and the request runs the
// application's exit; after disposal the host terminates by itself again.
TEST_F(WindowPluginsFixture, TheWindowListenerTakesTerminationRequestsUntilDisposed) {
  PluginRegistrar registrar{channels, QStringLiteral("WindowExtPlugin")};
  WindowExtPlugin::registerWith(registrar);
  WindowExtPlugin* ext = WindowExtPlugin::sharedInstance();
  ASSERT_NE(ext, nullptr);
  std::shared_ptr<test::RecordingAppController> app;
  state::ProviderContainer container({state::configStoreProvider.overrideWith(test::memoryConfigStore()),
                                      core::appControllerProvider.overrideWith([&app](state::Ref& ref) {
                                        app = std::make_shared<test::RecordingAppController>(
                                            ref.container(), core::AppController::Dependencies{});
                                        return std::shared_ptr<core::AppController>(app);
                                      })});
  shell::WindowEventSeams seams;
  seams.listenTerminate = shell::terminationRequests(messenger);
  shell::WindowEventListener listener(container, std::move(seams));
  AppDelegate delegate;
  EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);

  listener.start();
  ASSERT_TRUE(spinUntil([&] { return ext->terminateHandlerEnabled(); }));
  delegate.requestTermination();
  ASSERT_TRUE(spinUntil([&] { return app && app->exits == 1; }));

  listener.dispose();
  ASSERT_TRUE(spinUntil([&] { return !ext->terminateHandlerEnabled(); }));
  EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
  ext->passTerminationRequest();
  QCoreApplication::processEvents();
  EXPECT_EQ(app->exits, 1) << "no exit once the listener is gone";
}

}  // namespace
}  // namespace qirvo::host
