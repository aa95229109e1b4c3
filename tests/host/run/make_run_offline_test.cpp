// make run stays on this machine: scripts/run-app puts the host into a network
// namespace with only loopback and points every built-in outside endpoint at a
// stand-in or at a loopback port that refuses. The run's log then names only
// loopback targets wherever the native library was asked to connect.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QString>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "app/platform/spawn.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string runLog(const std::filesystem::path& dir) {
  std::string text = qirvo::test::readFile(dir / "host.log");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "app-support" / "logs", ec))
    if (entry.is_regular_file()) text += "\n" + qirvo::test::readFile(entry.path());
  return text;
}

bool isLoopbackTarget(const QString& target) {
  static const QRegularExpression loopback(
      QStringLiteral("^(127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}|\\[::1\\]|localhost):\\d+$"));
  return loopback.match(target).hasMatch();
}

TEST(MakeRun, ReachesNothingBeyondLoopback) {
  qirvo::test::TempDir dir("makerun-offline");
  qirvo::test::SetIdGuard setIdGuard{dir.path()};
  const std::string build = std::getenv("QIRVO_BIN_DIR") + std::string("/..");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // run-app makes the namespace of its own, as make run does outside the tests' runner.
    if (std::string(*e).rfind("QIRVO_IN_TEST_NETNS=", 0) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("QIRVO_RUN_DIR=" + dir.str());
  qirvo::platform::SpawnOptions options;
  options.environment = env;
  options.stdoutPath = (dir.path() / "host.log").string();
  options.stderrPath = (dir.path() / "host.log").string();
  const pid_t pid = qirvo::platform::spawnChild({QIRVO_SOURCE_DIR "/scripts/run-app", build}, options);
  ASSERT_GT(pid, 0);

  // Start-up has passed remote configuration (and its discovery) once the
  // initializer listens for app links.
  QElapsedTimer timer;
  timer.start();
  bool started = false;
  int status = 0;
  bool exited = false;
  while (!started && timer.elapsed() < 60000) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    started = runLog(dir.path()).find("[LINK] initAppLinksListen") != std::string::npos;
    if (!started) std::this_thread::sleep_for(100ms);
  }
  if (!exited) {
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  const std::string log = runLog(dir.path());
  ASSERT_TRUE(started) << log;
  EXPECT_NE(log.find("make run: in a network namespace of its own: loopback only"), std::string::npos) << log;

  static const QRegularExpression connect(QStringLiteral("\\[VUVADAR\\] connect (\\S+)"));
  QStringList targets;
  for (auto it = connect.globalMatch(QString::fromStdString(log)); it.hasNext();) targets << it.next().captured(1);
  EXPECT_FALSE(targets.isEmpty()) << "the run asked the library for nothing; log:\n" << log;
  for (const QString& target : targets) EXPECT_TRUE(isLoopbackTarget(target)) << target.toStdString();
  // The built-in domains are not even looked up.
  for (const char* domain : {"qirvo.app", "qirvo-api.app", "alidns.com", "doh.pub", "dns.google", "aliyuncs.com"})
    EXPECT_EQ(log.find(domain), std::string::npos) << domain;
}

}  // namespace
