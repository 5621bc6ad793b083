/*
 * Tests DCHECK in whichever mode is compiled: with checks a broken condition dies printing its
 * place, and without them the condition is never run.
 */
#include "base/check.h"

#include <gtest/gtest.h>

namespace base {
namespace {

#if defined(VELTRANO_CHECKS)
TEST(Check, BrokenInvariantAbortsWithTheConditionAndPlace) {
  int left = 1;
  EXPECT_DEATH(DCHECK(left == 2), "check_test.cpp:[0-9]+: invariant broken: left == 2");
}
#else
TEST(Check, ReleaseBuildsNeverEvaluateTheCondition) {
  int evaluated = 0;
  DCHECK(++evaluated > 5);
  EXPECT_EQ(evaluated, 0);
}
#endif

}  // namespace
}  // namespace base
