// Stop signals and waits that end early when stopped.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace base {

// How often a wait looks at its stop token. The waits here never register a std::stop_callback:
// with MinGW's libstdc++ 12 a callback that runs while its waiter returns can hang both threads
// (seen under Wine within a few hundred stops), so they look at the token in short slices.
inline constexpr std::chrono::milliseconds kStopCheck{10};

// Waits on `cv` until pred() holds or `stop` is requested; returns pred().
template <class Cv, class Lock, class Pred>
bool wait(Cv& cv, Lock& lock, std::stop_token stop, Pred pred) {
  while (!pred()) {
    if (stop.stop_requested()) return pred();
    cv.wait_for(lock, kStopCheck);
  }
  return true;
}

// Waits for `d` or until `stop` is requested. Returns true when the full time passed.
template <class Rep, class Period>
bool sleepFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  auto deadline = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested()) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopCheck));
  }
  return false;
}

// Runs `f` on a thread of its own once `stop` is requested; destroyed first, it never runs `f`.
// It stands in for std::stop_callback, for the reason given at kStopCheck.
class OnStop {
 public:
  template <class F>
  OnStop(std::stop_token stop, F f)
      : watcher_([stop, f = std::move(f)](std::stop_token destroyed) mutable {
          while (!destroyed.stop_requested()) {
            if (stop.stop_requested()) return f();
            std::this_thread::sleep_for(kStopCheck);
          }
        }) {}

 private:
  std::jthread watcher_;
};

// A mutex whose waiters can give up when a stop is requested (std::timed_mutex would do, but the
// thread sanitizer does not follow its timed locks).
class StoppableMutex {
 public:
  void lock() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return !held_; });
    held_ = true;
  }
  // Locks unless `stop` is requested first (or already was); true when locked.
  bool lock(std::stop_token stop) {
    std::unique_lock lock(m_);
    if (stop.stop_requested() || !base::wait(cv_, lock, stop, [this] { return !held_; }))
      return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(m_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A one-shot event that can be waited on with a stop token, e.g. "served" in the service body.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool isSet() const {
    std::lock_guard lock(m_);
    return set_;
  }
  // Returns true when the event was set, false when `stop` came first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(m_);
    return base::wait(cv_, lock, stop, [this] { return set_; });
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return set_; });
  }
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [this] { return set_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace base
