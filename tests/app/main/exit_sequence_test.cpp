// The application's exit as the process ends it: the interactive start over
// the native library and the stand-ins, a library request still open, then the
// exit sequence and the process end. Run in the sanitizer build too, where a
// static torn down under the library's threads is an error report and an abort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/platform/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(ExitSequenceProcess, EndsWithZeroAndCleanAfterTheLibraryWasInUse) {
  qirvo::test::TempDir dir("exit-process");
  const std::string bin = std::getenv("QIRVO_BIN_DIR");
  // An emulated Mac of the test's own, not the one beside the programs.
  const std::string tools = dir.str() + "/macos-tools";
  const auto sysroot = qirvo::platform::runBlocking({bin + "/macos-tools-emu", "sysroot", tools}, 30s);
  ASSERT_EQ(sysroot.exitCode, 0) << sysroot.out << sysroot.err;
  const char* path = std::getenv("PATH");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& e : std::vector<std::string>{
           "QIRVO_APP_SUPPORT_DIR=" + dir.str() + "/app-support", "XDG_CONFIG_HOME=" + dir.str() + "/config",
           "QT_QPA_PLATFORM=offscreen", std::string("QIRVO_VUVADAR_PATH=") + CORVEL_PRODUCT_LIBRARY,
           "QIRVO_TOOL_ROOT=" + tools, "QIRVO_STANDIN_JOURNAL=" + dir.str() + "/core-journal.jsonl",
           "PATH=" + tools + "/usr/sbin:" + tools + "/sbin:" + tools + "/usr/bin:" + (path ? path : "")})
    env.push_back(e);
  qirvo::platform::SpawnOptions options;
  options.environment = env;
  const auto run = qirvo::platform::runBlocking({bin + "/exit_sequence_driver"}, 60s, options);
  const std::string output = run.out + run.err;
  ASSERT_TRUE(run.started) << run.startError;
  EXPECT_FALSE(run.timedOut) << output;
  EXPECT_EQ(run.signal, 0) << output;
  EXPECT_EQ(run.exitCode, 0) << output;
  EXPECT_NE(output.find("request sent"), std::string::npos) << output;
  EXPECT_NE(output.find("[EXIT] Cleanup completed"), std::string::npos) << output;
  EXPECT_EQ(output.find("exit returned"), std::string::npos) << output;
  EXPECT_NE(output.find("exit check: the library's service is disposed"), std::string::npos) << output;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(output.find(report), std::string::npos) << report << "\n" << output;
}

}  // namespace
