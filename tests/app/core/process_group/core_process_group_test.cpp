// The core runs in a process group of its own: Ctrl-C in the terminal (SIGINT
// to the app's group) is the app's to handle, not the core's, so such a stop
// records no core crash, and the core ends when the app stops it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/platform/spawn.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"
#include "tests/support/standin_core_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(qirvo::test::readFile(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(CoreProcessGroup, TheCoreLeadsAGroupOfItsOwn) {
  qirvo::state::ProviderContainer appState{std::vector<qirvo::state::Override>{
      qirvo::state::runtimeAppStateProvider.overrideWith(
          [] { return std::make_shared<qirvo::state::RuntimeAppState>(qirvo::state::AppState{}); })}};
  qirvo::test::StandinCoreHarness core;
  ASSERT_TRUE(core.start(appState));
  const pid_t pid = static_cast<pid_t>(core.client().processId().value_or(-1));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
}

// The driver starts as a terminal starts a job: leading its own group, which the
// terminal's Ctrl-C signals as a whole.
TEST(CoreProcessGroup, ATerminalInterruptReachesTheAppButNotTheCore) {
  qirvo::test::TempDir dir("core-group");
  qirvo::platform::SpawnOptions options;
  options.newProcessGroup = true;
  options.stdoutPath = (dir.path() / "driver.out").string();
  options.stderrPath = (dir.path() / "driver.err").string();
  const pid_t driver =
      qirvo::platform::spawnChild({std::string(std::getenv("QIRVO_BIN_DIR")) + "/core_group_driver"}, options);
  const auto output = [&] { return linesOf(dir.path() / "driver.out"); };
  int status = 0;
  bool exited = false;
  const auto until = [&](const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      if (!exited && waitpid(driver, &status, WNOHANG) == driver) exited = true;
      if (exited) return done();
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return hasLine(output(), "ready"); })) << qirvo::test::readFile(dir.path() / "driver.err");
  pid_t core = -1;
  for (const std::string& line : output())
    if (line.rfind("core ", 0) == 0) core = std::stoi(line.substr(5));
  ASSERT_GT(core, 0);

  ASSERT_EQ(kill(-driver, SIGINT), 0);
  EXPECT_TRUE(until([&] { return exited; }));
  if (!exited) {
    kill(-driver, SIGKILL);
    waitpid(driver, &status, 0);
  }
  const std::vector<std::string> lines = output();
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  SCOPED_TRACE(all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(hasLine(lines, "core answered"));
  EXPECT_TRUE(hasLine(lines, "no crash record"));
  EXPECT_FALSE(hasLine(lines, "note exit code=0 reason=SIGINT")) << "the core got the terminal's interrupt";
  // The app's stop closes the core's stdin and sends SIGTERM: either ends it.
  EXPECT_TRUE(hasLine(lines, "note exit code=0 reason=stdin closed") || hasLine(lines, "note exit code=0 reason=SIGTERM"))
      << "the app's stop ended it";
  EXPECT_NE(kill(core, 0), 0) << "the core outlived the app";
  if (kill(core, 0) == 0) kill(core, SIGKILL);
}

}  // namespace
