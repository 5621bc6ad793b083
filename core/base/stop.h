// Stop signals and waits that end early when stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace base {

// Waits for `d` or until `stop` is requested. Returns true when the full time passed.
template <class Rep, class Period>
bool sleepFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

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
    return cv_.wait(lock, stop, [this] { return set_; });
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
  std::condition_variable_any cv_;
  bool set_ = false;
};

}  // namespace base
