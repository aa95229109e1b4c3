// Golden files of the state tests: compared byte for byte; run a test with
// QIRVO_UPDATE_GOLDEN=1 to write the current output instead (then review the
// diff before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qirvo::testing {

inline void expectGolden(const std::string& path, const std::string& actual) {
  if (const char* update = std::getenv("QIRVO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "golden file " << path;
}

}  // namespace qirvo::testing
