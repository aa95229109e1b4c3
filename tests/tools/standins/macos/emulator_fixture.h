#pragma once
// A private emulated Mac per test, and a way to run its tools as the app does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/platform/spawn.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::macos_tools::test {

class EmulatorTest : public ::testing::Test {
 protected:
  qirvo::test::TempDir dir{"macos-tools"};
  qirvo::test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox box{dir / "root"};

  // argv[0] as the app gives it: an absolute macOS path (mapped into the
  // sysroot) or a bare name, looked up on the sandbox's PATH by env(1) (our
  // own spawn would search this process's PATH, not the child's).
  platform::RunResult run(std::vector<std::string> argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!argv.empty() && argv[0].starts_with("/")) argv[0] = box.toolPath(argv[0]);
    else argv.insert(argv.begin(), {"/usr/bin/env", "PATH=" + box.searchPath()});
    platform::SpawnOptions options;
    options.environment = box.environment();
    return platform::runBlocking(argv, timeout, options);
  }

  std::string out(std::vector<std::string> argv) {
    auto r = run(std::move(argv));
    EXPECT_TRUE(r.started) << r.startError;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
};

}  // namespace qirvo::macos_tools::test
