/*
 * Tests sleepFor, Event and FakeClock. sleepFor must return true after a short full sleep and
 * false soon after another thread stops it, and Event::wait must report false for an earlier stop
 * and true once the event is set.
 */
#include "core/base/stop.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/clock.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Stop, SleepEndsEarlyWhenStoppedAndRunsFullOtherwise) {
  std::stop_source src;
  EXPECT_TRUE(sleepFor(src.get_token(), 1ms));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleepFor(src.get_token(), 60s));
  // The 30 s bound only shows that the 60 s sleep was cut short, and it leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_FALSE(sleepFor(src.get_token(), 60s));  // already stopped: returns at once
}

TEST(Stop, EventWaitReturnsWhetherSetOrStopped) {
  Event ev;
  std::stop_source src;
  src.request_stop();
  EXPECT_FALSE(ev.wait(src.get_token()));
  ev.set();
  EXPECT_TRUE(ev.wait(std::stop_source().get_token()));
  EXPECT_TRUE(ev.isSet());
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  FakeClock clock(fromUnixSeconds(1000));
  EXPECT_EQ(unixSeconds(clock.now()), 1000);
  clock.advance(5s);
  EXPECT_EQ(unixSeconds(clock.now()), 1005);
}

}  // namespace
}  // namespace base
