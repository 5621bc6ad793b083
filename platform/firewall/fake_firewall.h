// A kill switch for the engine's tests: remembers whether it is on, with what, and the calls.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall/firewall.h"

namespace platform {

class FakeFirewall final : public Firewall {
 public:
  base::Status enable(Luid tunnel, const std::vector<Addr>& dns) override {
    std::lock_guard lock(mu_);
    if (failure_) return base::fail(*failure_);
    on_ = true;
    calls_.push_back("enable " + std::to_string(tunnel));
    luid_ = tunnel;
    dns_ = dns;
    return {};
  }
  void disable() override {
    std::lock_guard lock(mu_);
    on_ = false;
    calls_.push_back("disable");
  }
  // Rules an earlier run left in place.
  void leftBehind() {
    std::lock_guard lock(mu_);
    on_ = true;
  }

  void failWith(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  bool on() {
    std::lock_guard lock(mu_);
    return on_;
  }
  // "enable <luid>" and "disable", in order.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  Luid luid() {
    std::lock_guard lock(mu_);
    return luid_;
  }
  std::vector<Addr> dns() {
    std::lock_guard lock(mu_);
    return dns_;
  }

 private:
  std::mutex mu_;
  bool on_ = false;
  std::vector<std::string> calls_;
  Luid luid_ = 0;
  std::vector<Addr> dns_;
  std::optional<std::string> failure_;
};

}  // namespace platform
