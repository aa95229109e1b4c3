#include "app/shell/window/window_controller.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/shell/window/system.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"
#include "tests/support/recording_window_manager.h"
#include "tests/support/second_instance_run.h"

namespace qirvo::shell {
namespace {

using test::RecordingWindowManager;

struct NullDispatcher final : FrameDispatcher {
  void detachFrameHandlers() override { attached = false; }
  void attachFrameHandlers() override { attached = true; }
  void scheduleFrame() override {}
  void renderOneFrame() override {}
  bool attached = true;
};

class WindowControllerTest : public ::testing::Test {
 protected:
  InstanceEndpoint endpoint = test::freeInstanceEndpoint();
  async::FakeTime time;
  TimerRegistry registry{time};
  std::shared_ptr<RenderController> render =
      std::make_shared<RenderController>(std::make_unique<NullDispatcher>(), registry);
  std::shared_ptr<RecordingWindowManager> windows = std::make_shared<RecordingWindowManager>();
  std::vector<int> exits;
  WindowController controller{std::make_shared<SingleInstanceServer>(endpoint), render, windows,
                              [this](int code) { exits.push_back(code); }};

  void setup(state::WindowProps props) { QCoro::waitFor(controller.setup(props)); }
};

const QStringList kSetupAt1000x700 = {
    "ensureInitialized",
    "setTitleBarHidden(buttons visible)",
    "waitUntilReadyToShow(1000x700, min 380x400)",
    "setSize(1000x700)",
    "setMinimumSize(380x400)",
    "setPreventClose(1)",
};

TEST_F(WindowControllerTest, SetupAppliesTheStoredSizeOnlyAndRunsOnce) {
  setup({.width = 1000, .height = 700, .top = 100, .left = 200});
  EXPECT_EQ(windows->calls, kSetupAt1000x700);
  EXPECT_TRUE(controller.windowReady());
  EXPECT_TRUE(controller.serverStarted());
  EXPECT_TRUE(controller.singleInstanceServer().isListening());
  EXPECT_TRUE(controller.singleInstanceServer().hasLinkHandler());

  setup(state::WindowProps{});
  EXPECT_EQ(windows->calls, kSetupAt1000x700) << "a second set-up changes nothing";
  EXPECT_TRUE(exits.empty());
}

TEST_F(WindowControllerTest, SetupLeavesFullScreenMaximizeAndMinimizeFirst) {
  windows->fullScreen = windows->maximized = windows->minimized = true;
  setup({});
  EXPECT_EQ(windows->calls, (QStringList{"ensureInitialized", "setTitleBarHidden(buttons visible)",
                                         "waitUntilReadyToShow(750x600, min 380x400)", "setFullScreen(0)",
                                         "unmaximize", "restore", "setSize(750x600)", "setMinimumSize(380x400)",
                                         "setPreventClose(1)"}));
}

TEST_F(WindowControllerTest, APortItCannotOwnEndsTheProcessBeforeAnyWindowCall) {
  // Bound by someone else and not listening: nothing answers and the bind fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(endpoint.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  setup({});
  ::close(fd);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(windows->calls.isEmpty());
  EXPECT_FALSE(controller.windowReady());
}

TEST_F(WindowControllerTest, ShowAndHideToTrayDriveTheWindowAndTheRenderPause) {
  windows->minimized = true;
  QCoro::waitFor(controller.hideToTray());
  EXPECT_EQ(windows->calls, (QStringList{"hide", "setSkipTaskbar(1)"}));
  time.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(render->paused());
  time.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(render->paused());

  windows->calls.clear();
  QCoro::waitFor(controller.show());
  EXPECT_FALSE(render->paused());
  EXPECT_EQ(windows->calls, (QStringList{"restore", "show", "focus", "setSkipTaskbar(0)"}));

  // Shown again within 5 s of a hide: the pause never comes.
  QCoro::waitFor(controller.hideToTray());
  time.advance(std::chrono::milliseconds(3000));
  QCoro::waitFor(controller.show());
  time.advance(std::chrono::milliseconds(5000));
  EXPECT_FALSE(render->paused());
}

TEST_F(WindowControllerTest, TheSystemActsThroughItsWindowController) {
  const System none;
  EXPECT_FALSE(none.isTV);
  QCoro::waitFor(none.hideToTray());
  QCoro::waitFor(none.quit());
  EXPECT_TRUE(exits.empty());

  System system;
  system.windowController = std::shared_ptr<WindowController>(&controller, [](WindowController*) {});
  auto hide = test::startProbe(system.hideToTray());
  EXPECT_TRUE(windows->calls.isEmpty()) << "waits one turn of the event loop first";
  ASSERT_TRUE(test::spinUntil([&] { return hide.done(); }));
  EXPECT_EQ(windows->calls, (QStringList{"hide", "setSkipTaskbar(1)"}));
  QCoro::waitFor(system.quit());
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace qirvo::shell
