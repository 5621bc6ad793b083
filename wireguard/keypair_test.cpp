/*
 * Tests ReplayWindow by feeding it counters one at a time and checking each answer. The cases
 * cover in-order, out-of-order and repeated counters, the edge of the 8128-counter window, forward
 * jumps that clear older words, and the kRejectAfterMessages cap.
 */
#include "wireguard/keypair.h"

#include <gtest/gtest.h>

#include "wireguard/constants.h"

namespace wg {
namespace {

TEST(ReplayWindow, AcceptsEachCounterOnceWithinTheWindow) {
  struct Step {
    uint64_t counter;
    bool accepted;
  };
  // Traced: 8000 moves the newest counter to 8000, and 5 is still inside the window, so it is
  // refused as already seen. 20000 clears every word, and 11800 is 8200 behind it, so it is too
  // old. 12000 is 8000 behind and is accepted. After kRejectAfterMessages - 1 is accepted, 20001
  // is far too old.
  const Step steps[] = {
      {0, true},
      {0, false},
      {1, true},
      {5, true},
      {3, true},
      {3, false},
      {2, true},
      {8000, true},
      {7999, true},
      {5, false},
      {100, true},
      {100, false},
      {8127, true},
      {20000, true},
      {20000 - 8200, false},
      {20000 - 8000, true},
      {20000 - 8000, false},
      {kRejectAfterMessages, false},
      {kRejectAfterMessages - 1, true},
      {20001, false},
  };
  ReplayWindow w;
  for (const auto& s : steps) EXPECT_EQ(w.accept(s.counter), s.accepted) << s.counter;
}

// Jumping to 1,000,000 clears every word, so 299 is refused as too old, while counters up to 8000
// behind the new newest counter are still accepted.
TEST(ReplayWindow, AJumpFarAheadForgetsTheOldWindow) {
  ReplayWindow w;
  for (uint64_t c = 0; c < 300; ++c) ASSERT_TRUE(w.accept(c));
  ASSERT_TRUE(w.accept(1'000'000));
  EXPECT_FALSE(w.accept(299));
  EXPECT_TRUE(w.accept(999'999));
  EXPECT_TRUE(w.accept(1'000'000 - 8000));
}

}  // namespace
}  // namespace wg
