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

TEST(RunBenchScript, RunsTheBenchmarkProgramsOnlyAndStopsAtAFailingOne) {
  TempDir build("bench-build");
  // What a configured tree holds beside the programs: CMake's directories
  // (searchable, so "executable"), per-directory build files and scripts.
  for (const char* d : {"bench/CMakeFiles", "bench/core", "bench/persist"})
    std::filesystem::create_directories(build.path() / d);
  writeFile(build.path() / "bench/cmake_install.cmake", "# not a program\n");
  writeProgram(build.path() / "bench/alpha_bench", "echo \"alpha $*\"\n");
  writeProgram(build.path() / "bench/beta_bench", "echo beta\n");

  auto ok = qirvo::platform::runBlocking({QIRVO_SOURCE_DIR "/scripts/run-bench", build.str()}, std::chrono::seconds(30));
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "== alpha_bench\nalpha --benchmark_min_time=0.2\n== beta_bench\nbeta\n") << ok.err;

  writeProgram(build.path() / "bench/alpha_bench", "exit 3\n");
  auto failed = qirvo::platform::runBlocking({QIRVO_SOURCE_DIR "/scripts/run-bench", build.str()}, std::chrono::seconds(30));
  EXPECT_NE(failed.exitCode, 0) << "a failing benchmark fails the run";
}

}  // namespace
