// An in-memory adapter for tests: the test injects packets "from the system" and takes the
// packets the device wrote.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/tun/tun.h"

namespace platform {

class FakeTun final : public TunAdapter {
 public:
  // The test and the adapter share these queues. read() hands out the packets in toDevice, and
  // write() stores its packets in fromDevice. One mutex guards both queues, and cv wakes a waiter
  // on either side.
  struct Queues {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> toDevice, fromDevice;
    bool closed = false;
  };

  explicit FakeTun(std::shared_ptr<Queues> q, int mtu = kDefaultMtu)
      : q_(std::move(q)), mtu_(mtu) {}
  Luid luid() const override { return 7; }
  std::string name() const override { return "fake"; }
  int mtu() const override { return mtu_; }
  // This only marks the queues closed and wakes readers, so packets still queued can be read
  // afterwards.
  void close() override {
    std::lock_guard lock(q_->mu);
    q_->closed = true;
    q_->cv.notify_all();
  }

  base::Result<size_t> read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes,
                            std::chrono::milliseconds wait) override {
    std::unique_lock lock(q_->mu);
    // Returns 0 when the wait runs out with nothing queued. After close it returns at once with
    // whatever is still queued.
    q_->cv.wait_for(lock, wait, [&] { return !q_->toDevice.empty() || q_->closed; });
    size_t n = 0;
    while (n < bufs.size() && !q_->toDevice.empty()) {
      auto& p = q_->toDevice.front();
      // A packet longer than its buffer is cut to the buffer's size, and the rest of it is lost.
      sizes[n] = std::min(p.size(), bufs[n].size());
      std::memcpy(bufs[n].data(), p.data(), sizes[n]);
      q_->toDevice.pop_front();
      ++n;
    }
    return n;
  }

  base::Status write(std::span<const uint8_t> packet) override {
    std::lock_guard lock(q_->mu);
    q_->fromDevice.emplace_back(packet.begin(), packet.end());
    q_->cv.notify_all();
    return {};
  }

 private:
  std::shared_ptr<Queues> q_;
  int mtu_;
};

}  // namespace platform
