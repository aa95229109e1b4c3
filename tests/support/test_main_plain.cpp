#include <gtest/gtest.h>

#include "tests/support/test_home.h"

int main(int argc, char** argv) {
  const qirvo::test::TestHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
