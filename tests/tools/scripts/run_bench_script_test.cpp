// scripts/run-bench over a build tree laid out as CMake leaves it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/platform/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

using qirvo::test::TempDir;
using qirvo::test::writeFile;

void writeProgram(const std::filesystem::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}


qirvo::platform::RunResult runBench(const TempDir& build, std::vector<std::string> extraEnv = {}) {
  std::vector<std::string> argv = {"env", "QIRVO_BENCH_TIMEOUT=5"};
  argv.insert(argv.end(), extraEnv.begin(), extraEnv.end());
  argv.push_back(QIRVO_SOURCE_DIR "/scripts/run-bench");
  argv.push_back(build.str());
  return qirvo::platform::runBlocking(argv, std::chrono::seconds(60));
}

TEST(RunBenchScript, RunsEachProgramGoesOnAfterAFailureAndEndsWithTheGoalTable) {
  TempDir build("bench-build");
  // What a configured tree holds beside the programs: CMake's directories
  // (searchable, so "executable"), per-directory build files and scripts.
  for (const char* d : {"bench/CMakeFiles", "bench/core", "bench/persist"})
    std::filesystem::create_directories(build.path() / d);
  writeFile(build.path() / "bench/cmake_install.cmake", "# not a program\n");
  // Its report on standard output, a goal line of each kind, the app's log on
  // standard error.
  writeProgram(build.path() / "bench/alpha_bench",
               "echo \"alpha $*\"\n"
               "printf 'GOAL\\tA / B\\t1.05x\\tat most 1.1x\\tmet\\n'\n"
               "printf 'GOAL\\tC / D\\t2.50x\\tat most 1.2x\\tMISSED\\n'\n"
               "echo '2026-12-28 06:00:00.000 [INFO] [CORE] a log line' >&2\n");
  writeProgram(build.path() / "bench/beta_bench", "echo beta\n");

  const auto ok = runBench(build);
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(ok.out.find("alpha --benchmark_min_time=0.2 --benchmark_color=false\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("== beta_bench"), std::string::npos) << ok.out;
  EXPECT_EQ(ok.out.find("a log line"), std::string::npos) << "the app's log goes to the log file";
  EXPECT_EQ(ok.out.find("GOAL\t"), std::string::npos) << "goal lines are gathered, not echoed";
  const auto table = ok.out.substr(ok.out.find("== Goals"));
  EXPECT_NE(table.find("alpha_bench"), std::string::npos) << table;
  EXPECT_NE(table.find("MISSED"), std::string::npos) << table;
  EXPECT_NE(table.find("1 of 2 goals met"), std::string::npos) << table;
  EXPECT_NE(qirvo::test::readFile(build.path() / "bench-logs/alpha_bench.log").find("a log line"), std::string::npos);

  // A failing program and one that hangs: both reported, the others still run,
  // the run fails.
  writeProgram(build.path() / "bench/alpha_bench", "exit 3\n");
  writeProgram(build.path() / "bench/gamma_bench", "sleep 60\n");
  const auto failed = runBench(build);
  EXPECT_NE(failed.exitCode, 0) << "a failing benchmark fails the run";
  EXPECT_NE(failed.out.find("beta_bench.log)\nbeta\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("alpha_bench (status 3)"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("gamma_bench (time-out)"), std::string::npos) << failed.err;
}

}  // namespace
