// The host program's flags, run as child processes against the stand-ins, with
// every file the host writes under a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct HostRun {
  qirvo::platform::RunResult result;
  std::string output;
};

HostRun runHost(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
  qirvo::test::TempDir dir("hostflags");
  const std::string bin = std::getenv("QIRVO_BIN_DIR");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QIRVO_APP_SUPPORT_DIR=" + dir.str() + "/app-support");
  env.push_back("XDG_CONFIG_HOME=" + dir.str() + "/config");
  env.push_back("QT_QPA_PLATFORM=offscreen");
  // A given variable takes the place of the one set above.
  for (const std::string& e : extraEnvironment) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& old) { return old.starts_with(name); });
    env.push_back(e);
  }
  qirvo::platform::SpawnOptions options;
  options.environment = env;
  std::vector<std::string> argv{bin + "/QirvoVPN"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  HostRun run;
  run.result = qirvo::platform::runBlocking(argv, 60s, options);
  run.output = run.result.out + run.result.err;
  return run;
}

TEST(HostFlags, AnUnknownTaskNameEndsAtOnceWithSuccess) {
  const HostRun run = runHost({"--background-task=com.example.other"}, {});
  ASSERT_TRUE(run.result.started) << run.result.startError;
  EXPECT_FALSE(run.result.timedOut);
  EXPECT_EQ(run.result.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("[BG_TASK]"), std::string::npos) << run.output;
}

TEST(HostFlags, AMissingLibraryEndsEitherEntryWithItsErrorLogged) {
  struct Case {
    std::string flag;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"--background-task=com.brimsel.vpn.subscriptionRefresh", "后台订阅刷新失败: VuvaDar library is unavailable"},
      {"--service", "[APP] Service failed: VuvaDar library is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const HostRun run = runHost({c.flag}, {"QIRVO_VUVADAR_PATH=/nonexistent/libcorvel.so"});
    ASSERT_TRUE(run.result.started) << run.result.startError;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.signal, 0) << run.output;
    EXPECT_EQ(run.result.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.logged), std::string::npos) << run.output;
  }
}

TEST(HostFlags, AnUnusableSupportDirectoryEndsEitherEntryWithAClearMessage) {
  // A path below a regular file cannot be created, not even by root.
  qirvo::test::TempDir dir("hostflags-support");
  qirvo::test::writeFile(dir / "file", "x");
  std::filesystem::create_directories(dir / "tmp");
  const std::string support = (dir / "file" / "sub").string();
  struct Case {
    std::string flag;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"--background-task=com.brimsel.vpn.subscriptionRefresh",
       "后台订阅刷新失败: Unable to create logs directory " + support + "/logs"},
      {"--service", "[APP] Service failed: Application support directory cannot be used: " + support},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const HostRun run = runHost({c.flag}, {"QIRVO_APP_SUPPORT_DIR=" + support, "TMPDIR=" + (dir / "tmp").string()});
    ASSERT_TRUE(run.result.started) << run.result.startError;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.signal, 0) << run.output;
    EXPECT_EQ(run.result.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.logged), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "nothing outside the app's own directories";
  }
}

TEST(HostFlags, ASignedOutServiceAgainstTheStandInsEndsWithoutTheVpn) {
  // The native library and the stand-in core beside the host, the macOS tools
  // emulator on the path; nobody is signed in, so the apply answers false.
  const std::string bin = std::getenv("QIRVO_BIN_DIR");
  const std::string tools = bin + "/macos-tools";
  const char* path = std::getenv("PATH");
  qirvo::test::TempDir journal("hostflags-core");
  const HostRun run = runHost({"--service"}, {"QIRVO_VUVADAR_PATH=" + bin + "/../lib/libcorvel.so",
                                              "QIRVO_TOOL_ROOT=" + tools,
                                              "PATH=" + tools + "/bin:" + tools + "/usr/bin:" + tools + "/usr/sbin:" +
                                                  tools + "/sbin:" + (path ? path : ""),
                                              "QIRVO_STANDIN_JOURNAL=" + journal.str() + "/core-journal.jsonl"});
  ASSERT_TRUE(run.result.started) << run.result.startError;
  EXPECT_FALSE(run.result.timedOut);
  EXPECT_EQ(run.result.signal, 0) << run.output;
  EXPECT_EQ(run.result.exitCode, 1) << run.output;
  for (const char* line : {"[APP] Service starting | version=", "[SERVICE] Applying config before VPN start",
                           "[SERVICE] Apply config returned false before VPN start",
                           "[APP] Service ended without starting the VPN"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_EQ(run.output.find("core preload failed"), std::string::npos) << run.output;
  // The subscription row builds in the production container: the apply runs
  // and answers, rather than the run stopping at a row that nothing provides.
  for (const char* row : {"subscriptionServiceProvider", "requested before initialization", "StateError"})
    EXPECT_EQ(run.output.find(row), std::string::npos) << row << "\n" << run.output;
}

}  // namespace
