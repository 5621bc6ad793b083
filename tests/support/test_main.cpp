#include <gtest/gtest.h>

#include "tests/support/private_root.h"

namespace {

// What the runner reports for a run in which some cases skipped and none failed, so that a suite
// that could not run here never reads as passed.
constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  tests::enterPrivateRoot();  // before any thread exists
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkipped;
  return result;
}
