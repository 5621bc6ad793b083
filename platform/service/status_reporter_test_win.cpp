/*
 * Tests StatusReporter's progress beats against Manager, which records every status handed to it
 * under a lock and wakes the waiting test. The first test follows a stop from pending to stopped
 * with rising checkpoints; the second shows that the beats end after maxBeats.
 */
#include "platform/service/status_reporter_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

bool isPending(const SERVICE_STATUS& s) {
  return s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING;
}

// What the manager was told, in order; a test waits for the reports it expects.
class Manager {
 public:
  // The sink is called from the test's thread and from the reporter's beater thread, hence the
  // lock.
  StatusReporter::Set sink() {
    return [this](const SERVICE_STATUS& s) {
      {
        std::lock_guard lock(mu_);
        told_.push_back(s);
      }
      cv_.notify_all();
    };
  }
  bool waitForPending(size_t n) {
    std::unique_lock lock(mu_);
    // The ten-second cap turns a reporter that never beats into a failed assertion instead of a
    // hang.
    return cv_.wait_for(lock, 10s, [&] {
      return size_t(std::count_if(told_.begin(), told_.end(), isPending)) >= n;
    });
  }
  std::vector<SERVICE_STATUS> told() {
    std::lock_guard lock(mu_);
    return told_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SERVICE_STATUS> told_;
};

TEST(StatusReporter, APendingStopShowsProgressUntilTheServiceHasStopped) {
  Manager manager;
  // Beats 2 ms apart, up to 1000 of them, so the beats do not run out while the test waits.
  auto reporter = std::make_unique<StatusReporter>(manager.sink(), 2ms, 1000);
  reporter->report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  reporter->report(SERVICE_STOP_PENDING, 0);
  // Four pending reports: the stop report with checkpoint 1 and at least three beats.
  ASSERT_TRUE(manager.waitForPending(4));
  reporter->report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1);
  // Destroying the reporter joins its beater thread, so told() below sees every report and none
  // arrives later.
  reporter.reset();

  auto told = manager.told();
  // Running, then at least four pending, then stopped: six reports or more.
  ASSERT_GE(told.size(), 6u);
  EXPECT_EQ(told.front().dwCurrentState, DWORD(SERVICE_RUNNING));
  EXPECT_EQ(told.front().dwCheckPoint, 0u);
  DWORD checkpoint = 0;
  // Every report between the first and the last is a pending stop, with checkpoints 1, 2, 3 and
  // onward.
  for (size_t i = 1; i + 1 < told.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(told[i].dwCurrentState, DWORD(SERVICE_STOP_PENDING));
    EXPECT_EQ(told[i].dwCheckPoint, ++checkpoint);
    EXPECT_GT(told[i].dwWaitHint, 0u);
  }
  EXPECT_EQ(told.back().dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(told.back().dwCheckPoint, 0u);
  EXPECT_EQ(told.back().dwWin32ExitCode, DWORD(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(told.back().dwServiceSpecificExitCode, 1u);
}

TEST(StatusReporter, AHungStopStopsShowingProgress) {
  Manager manager;
  // With maxBeats 2, the pending report (checkpoint 1) is followed by exactly two beats (2 and 3)
  // and then nothing more.
  auto reporter = std::make_unique<StatusReporter>(manager.sink(), 1ms, 2);
  reporter->report(SERVICE_STOP_PENDING, 0);
  ASSERT_TRUE(manager.waitForPending(3));
  reporter.reset();
  auto told = manager.told();
  EXPECT_EQ(told.size(), 3u);
  EXPECT_EQ(told.back().dwCheckPoint, 3u);
}

}  // namespace
}  // namespace platform
