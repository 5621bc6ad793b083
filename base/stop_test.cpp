#include "base/stop.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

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

// Stopping a thread in the middle of a wait must always let it return: the stop must not hang
// the stopping thread or the waiter, however the two meet (a few hundred stops were enough to
// hang both with a stop callback under MinGW's runtime).
TEST(Stop, EveryStopEndsTheWaitOfItsThread) {
  for (int i = 0; i < 400; ++i) {
    Event never;
    std::jthread sleeper([](std::stop_token s) { EXPECT_FALSE(sleepFor(s, 60s)); });
    std::jthread waiter([&never](std::stop_token s) { EXPECT_FALSE(never.wait(s)); });
    if (i % 2) std::this_thread::yield();
    sleeper.request_stop();
    waiter.request_stop();
  }
}

TEST(Stop, AStoppableMutexWaiterGivesUpOnAStopAndTakesItWhenFree) {
  StoppableMutex m;
  std::stop_source src;
  EXPECT_TRUE(m.lock(src.get_token()));
  std::jthread waiter([&] { EXPECT_FALSE(m.lock(src.get_token())); });
  src.request_stop();
  waiter.join();  // ended although the mutex is still held
  m.unlock();
  EXPECT_FALSE(m.lock(src.get_token())) << "a stopped caller does not start";
  EXPECT_TRUE(m.lock(std::stop_source().get_token()));
  std::jthread other([&] { std::lock_guard lock(m); });  // waits for the unlock below
  m.unlock();
}

TEST(Stop, OnStopRunsOnceStoppedAndNeverAfterItIsGone) {
  std::stop_source source;
  Event ran;
  {
    OnStop watch(source.get_token(), [&ran] { ran.set(); });
    EXPECT_FALSE(ran.waitFor(30ms));
    source.request_stop();
    EXPECT_TRUE(ran.waitFor(5s));
  }
  std::stop_source later;
  Event ranLater;
  {
    OnStop watch(later.get_token(), [&ranLater] { ranLater.set(); });
  }
  later.request_stop();
  EXPECT_FALSE(ranLater.waitFor(50ms));
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  FakeClock clock(fromUnixSeconds(1000));
  EXPECT_EQ(unixSeconds(clock.now()), 1000);
  clock.advance(5s);
  EXPECT_EQ(unixSeconds(clock.now()), 1005);
}

}  // namespace
}  // namespace base
