/*
 * Tests `execute` with a recording status sink and a control queue that is filled either before
 * the call or from another thread. They check the exact sequence of reported statuses and the exit
 * returned for Stop, Shutdown and a serve that ends on its own. They also check that the
 * stop-pending report comes before a slow serve finishes.
 */
#include "service/execute.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/stop.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using platform::ServiceStatus;

constexpr ServiceStatus kStartPending{ServiceState::startPending, 0};
// Must equal the mask `execute` reports while running, kAcceptStop | kAcceptShutdown, or the
// comparisons below fail.
constexpr ServiceStatus kRunning{ServiceState::running, 5};
constexpr ServiceStatus kStopPending{ServiceState::stopPending, 0};

class RecordingSink final : public platform::StatusSink {
 public:
  void report(const ServiceStatus& status) override {
    {
      std::lock_guard lock(m_);
      reports_.push_back(status);
    }
    // Notifies after the lock is released, so a woken waitFor does not contend for it.
    cv_.notify_all();
  }
  std::vector<ServiceStatus> reports() {
    std::lock_guard lock(m_);
    return reports_;
  }
  void waitFor(size_t count) {
    std::unique_lock lock(m_);
    // Waits for at least `count` reports rather than an exact number, so extra reports still
    // satisfy it.
    cv_.wait(lock, [&] { return reports_.size() >= count; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ServiceStatus> reports_;
};

// A serve that runs until stopped, noting that it saw the stop.
struct StoppableServe {
  base::Event stopped;
  Serve fn() {
    return [this](std::stop_token stop) -> base::Status {
      base::Event never;
      // Nothing ever sets this event, so only the stop token ends the wait.
      never.wait(stop);
      stopped.set();
      return {};
    };
  }
};

TEST(Execute, StopAndShutdownEndServeWithExitZero) {
  for (uint32_t control : {platform::kControlStop, platform::kControlShutdown}) {
    platform::ControlQueue requests;
    RecordingSink sink;
    StoppableServe serve;
    requests.push(2);  // pause: not accepted, ignored
    requests.push(platform::kControlInterrogate);
    requests.push(control);
    EXPECT_EQ(execute(requests, sink, serve.fn()), platform::ServiceExit{});
    EXPECT_TRUE(serve.stopped.isSet());
    // Interrogate re-reports the current running status, giving the second kRunning; the ignored
    // control adds no report.
    EXPECT_EQ(sink.reports(),
              (std::vector<ServiceStatus>{kStartPending, kRunning, kRunning, kStopPending}))
        << control;
  }
}

TEST(Execute, ServeEndingByItselfEndsTheService) {
  struct Case {
    const char* name;
    base::Status result;
    platform::ServiceExit exit;
  } cases[] = {
      {"listener failed", base::fail("занято"), {platform::kServiceSpecificError, 1}},
      {"served", {}, {}},
  };
  for (const auto& c : cases) {
    platform::ControlQueue requests;
    RecordingSink sink;
    auto exit = execute(requests, sink, [&](std::stop_token) { return c.result; });
    EXPECT_EQ(exit, c.exit) << c.name;
    // The queue stays empty, so the loop ends only because the worker raises `served`.
    EXPECT_EQ(sink.reports(), (std::vector<ServiceStatus>{kStartPending, kRunning})) << c.name;
  }
}

TEST(Execute, ReportsRunningBeforeServeIsReadyAndStopWaitsForServe) {
  platform::ControlQueue requests;
  RecordingSink sink;
  base::Event mayFinish;
  base::Event finished;
  std::jthread body([&] {
    execute(requests, sink, [&](std::stop_token) -> base::Status {
      mayFinish.wait();  // serve is slow to start and ignores the stop for a while
      finished.set();
      return {};
    });
  });
  sink.waitFor(2);
  EXPECT_EQ(sink.reports().back(), kRunning);
  requests.push(platform::kControlStop);
  sink.waitFor(3);
  EXPECT_EQ(sink.reports().back(), kStopPending);
  EXPECT_FALSE(finished.isSet());
  mayFinish.set();
  body.join();
  EXPECT_TRUE(finished.isSet());
}

}  // namespace
}  // namespace service
