#include <gtest/gtest.h>

#include "tests/support/private_root.h"

int main(int argc, char** argv) {
  tests::enterPrivateRoot();  // before any thread exists
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
