// A tunnel engine for the service's tests: records every call, answers as told, and can hold an
// up in progress until the test lets it finish.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tunnel/api.h"

namespace service::testing {

// Each method locks m_, the one mutex guarding the recorded calls, mode, texts and the
// hold/entered handshake.
class FakeEngine final : public tunnel::Api {
 public:
  explicit FakeEngine(const base::Clock& clock) : clock_(clock) {}

  // Records the call as "up <conf> <ports...>"; for example, conf "c" and port "443" give "up c
  // 443".
  base::Status up(std::string_view conf, const std::vector<std::string>& ports) override {
    std::string call = "up " + std::string(conf);
    for (const auto& p : ports) call += " " + p;
    return bringUp(call, tunnel::Kind::wireguard, upFails);
  }
  base::Status upFallback(std::string_view conf, std::string_view fallback) override {
    return bringUp("upFallback " + std::string(conf) + " " + std::string(fallback),
                   tunnel::Kind::fallback, upFBFails);
  }
  void down() override {
    std::lock_guard lock(m_);
    calls_.push_back("down");
    // Clears the mode the same way bringUp does before it waits.
    mode_ = {};
  }
  tunnel::ModeInfo mode() override {
    std::lock_guard lock(m_);
    return mode_;
  }
  std::string stats() override {
    std::lock_guard lock(m_);
    return stats_;
  }
  std::string lastError() override {
    std::lock_guard lock(m_);
    return last_;
  }

  // Test side.
  bool upFails = false;
  bool upFBFails = false;
  // Read after the hold ends, unlike upFails and upFBFails, which are passed in by value when up
  // or upFallback is called.
  bool upThrows = false;
  void setMode(tunnel::ModeInfo mode) {
    std::lock_guard lock(m_);
    mode_ = mode;
  }
  void setStats(std::string stats) {
    std::lock_guard lock(m_);
    stats_ = std::move(stats);
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(m_);
    // Returns the calls made since the last take and empties the list, so each check sees only new
    // calls.
    return std::exchange(calls_, {});
  }
  // Makes every later up/upFallback wait until release(); waitEntered() returns once one waits.
  void hold() {
    std::lock_guard lock(m_);
    held_ = true;
    // Clears entered_ so that waitEntered waits for a call made after this hold.
    entered_ = false;
  }
  void release() {
    {
      std::lock_guard lock(m_);
      held_ = false;
    }
    cv_.notify_all();
  }
  void waitEntered() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return entered_; });
  }

 private:
  base::Status bringUp(std::string call, tunnel::Kind kind, bool fails) {
    std::unique_lock lock(m_);
    calls_.push_back(std::move(call));
    // Clears the mode before waiting, so mode() shows no tunnel while a call is held.
    mode_ = {};  // whatever ran is taken down first
    entered_ = true;
    // Wakes waitEntered; release uses the same condition variable to end the wait below.
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    if (upThrows) throw std::runtime_error("engine exploded");
    if (fails) {
      last_ = "сбой подключения";
      return base::fail(last_);
    }
    mode_ = {kind, clock_.now()};
    return {};
  }

  const base::Clock& clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  tunnel::ModeInfo mode_;
  std::string stats_;
  std::string last_;
  bool held_ = false;
  bool entered_ = false;
};

}  // namespace service::testing
