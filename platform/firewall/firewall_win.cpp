#include <mutex>

#include "platform/firewall/firewall.h"
#include "platform/firewall/wfp_win.h"

namespace platform {
namespace wfp {
namespace {

class WfpFirewall final : public Firewall {
 public:
  explicit WfpFirewall(OpenSession open) : open_(std::move(open)) {}

  base::Status enable(Luid tunnel, const std::vector<Addr>& dns) override {
    std::lock_guard lock(mu_);
    auto next = open_();
    if (!next) return base::fail(next.error());
    // The new rules are all in before the old session ends: between the two, both sets hold,
    // and a packet must pass both, so nothing slips through. A failure ends only the new one.
    if (auto st = (*next)->add(killSwitchFilters(tunnel, dns)); !st) return st;
    session_.swap(*next);
    return {};
  }

  // The session's rules go with it; a run that ended left none behind (its session ended too).
  void disable() override {
    std::lock_guard lock(mu_);
    session_.reset();
  }

 private:
  OpenSession open_;
  std::mutex mu_;  // guards session_
  std::unique_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Firewall> createFirewall(OpenSession open) {
  return std::make_unique<WfpFirewall>(std::move(open));
}

}  // namespace wfp

std::unique_ptr<Firewall> createFirewall() {
  return wfp::createFirewall(wfp::openSystemSession);
}

}  // namespace platform
