// What make run shows: scripts/run-app starts the host on the display signed
// in, as make run does, and its window shows the home page: the side rail (750 wide is 857 logical, above the
// mobile width) beside the dashboard. tests/host/run/checks drive the pages.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "app/platform/spawn.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The rail's surface container.
const QColor kRail(0xEF, 0xEC, 0xF7);

int pixelsOf(const QImage& image, QColor color) {
  int n = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2)
      if (image.pixelColor(x, y) == color) ++n;
  return n;
}

std::uintmax_t sizeOr0(const std::filesystem::path& file) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(file, ec);
  return ec ? 0 : n;
}

TEST(MakeRun, HostShowsTheHomePage) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "ui tests run on the test display";
  qirvo::test::TempDir dir("makerun");
  qirvo::test::SetIdGuard setIdGuard{dir.path()};
  const std::string build = std::getenv("QIRVO_BIN_DIR") + std::string("/..");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QIRVO_RUN_DIR=" + dir.str());
  qirvo::platform::SpawnOptions options;
  options.environment = env;
  options.stdoutPath = (dir.path() / "host.log").string();
  options.stderrPath = (dir.path() / "host.log").string();
  const pid_t pid = qirvo::platform::spawnChild({QIRVO_SOURCE_DIR "/scripts/run-app", build, "--signed-in"}, options);

  QImage shot;
  QElapsedTimer timer;
  timer.start();
  // The rail is 80 logical (70 pixels) wide and runs down the window: sampled every other pixel.
  while (timer.elapsed() < 30000) {
    QCoreApplication::processEvents();
    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (pixelsOf(shot, kRail) > 20 * 150) break;
    std::this_thread::sleep_for(100ms);
  }
  const QString path = QString::fromStdString((std::filesystem::path(std::getenv("QIRVO_TEST_TMP")) / "make_run_home_page.png").string());
  shot.save(path);
  EXPECT_GT(pixelsOf(shot, kRail), 20 * 150) << "no side rail on screen; screenshot in " << path.toStdString();

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143);
  const std::string log = qirvo::test::readFile(dir.path() / "host.log");
  EXPECT_NE(log.find("[STARTUP] macOS startup diagnostics:\n应用：QirvoVPN 0.17.5"), std::string::npos) << log;
  EXPECT_NE(log.find("[SYS_PROXY] termination signal received, closing macOS system proxy"), std::string::npos);
  // That clean-up ran the tools of the run's own emulated machine.
  EXPECT_GT(sizeOr0(dir.path() / "macos-tools/calls.jsonl"), 0u) << "no tool calls in the run's directory";
}

}  // namespace
