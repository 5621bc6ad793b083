/*
 * Two threads pass packets to lwIP: the reader takes free batches, fills them from the adapter and
 * queues them as full, and the stack thread runs every full batch through onPacket_, returns it to
 * the free list, runs posted work, then lwIP's due timers. All queues and the stopping_ flag are
 * shared under mu_. start is called once; stop sets stopping_, wakes both threads and joins them,
 * after which the stack thread has run onStop_.
 */
#include "proxy/tun_inbound_loop.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "lwip/timeouts.h"

namespace proxy {
namespace {

using namespace std::chrono_literals;

// How long a read of the adapter waits before the reader looks whether it should stop.
constexpr auto kReadWait = 100ms;
// The longest the stack thread sleeps when no timer of lwIP is due sooner.
constexpr uint32_t kMaxSleepMs = 1000;

}  // namespace

StackLoop::StackLoop(platform::TunAdapter& tun, PacketFn onPacket, std::function<void()> onStop)
    : tun_(tun), onPacket_(std::move(onPacket)), onStop_(std::move(onStop)) {
  // Each packet slot is the MTU clamped to 1280..65535: an MTU of 1500 gives 64 slots of 1500
  // bytes, while an MTU of 0 gives 1280-byte slots.
  size_t size = static_cast<size_t>(std::clamp(tun.mtu(), 1280, 65535));
  for (size_t i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->memory.resize(size * kBatchPackets);
    for (size_t j = 0; j < kBatchPackets; ++j)
      batch->buffers.push_back(std::span(batch->memory).subspan(j * size, size));
    batch->sizes.resize(kBatchPackets);
    free_.push_back(std::move(batch));
  }
}

StackLoop::~StackLoop() {
  stop();
}

void StackLoop::start() {
  stack_ = std::thread([this] { runStack(); });
  reader_ = std::thread([this] { readPackets(); });
}

bool StackLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    work_.push_back(std::move(work));
  }
  // Notified after the lock is released, so the stack thread does not wake only to block on mu_.
  ready_.notify_one();
  return true;
}

void StackLoop::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  freed_.notify_all();
  // The reader sees stopping_ only between reads, so this join can wait up to kReadWait.
  if (reader_.joinable()) reader_.join();
  if (stack_.joinable()) stack_.join();
  // Work that never ran may hold the flows that hold this loop.
  std::deque<std::function<void()>> dropped;
  // Declared after `dropped`, so the lock is released before the dropped work is destroyed, and
  // anything its destruction does under mu_ cannot deadlock.
  std::lock_guard lock(mu_);
  dropped.swap(work_);
}

std::unique_ptr<StackLoop::Batch> StackLoop::takeFreeBatch() {
  std::unique_lock lock(mu_);
  // Null once stopping, which ends the reader's loop even while batches are still out.
  freed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
  if (stopping_) return nullptr;
  auto batch = std::move(free_.back());
  free_.pop_back();
  return batch;
}

void StackLoop::giveBack(std::unique_ptr<Batch> batch) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(batch));
  }
  freed_.notify_one();
}

void StackLoop::readPackets() {
  while (auto batch = takeFreeBatch()) {
    auto n = tun_.read(batch->buffers, batch->sizes, kReadWait);
    if (!n) {
      // The adapter is gone; the flows end as their peers give up.
      base::log("входящий TUN: " + n.error().text());
      return giveBack(std::move(batch));
    }
    // A read that timed out with no packets; the batch goes straight back to the free list.
    if (*n == 0) {
      giveBack(std::move(batch));
      continue;
    }
    batch->count = *n;
    {
      std::lock_guard lock(mu_);
      full_.push_back(std::move(batch));
    }
    ready_.notify_one();
  }
}

void StackLoop::runBatch(Batch& batch) {
  for (size_t i = 0; i < batch.count; ++i) {
    try {
      onPacket_(batch.buffers[i].first(batch.sizes[i]));
    } catch (...) {
      base::logException("входящий TUN: пакет");
    }
  }
}

void StackLoop::runStack() {
  // Zero on the first pass, so lwIP's timers are checked at once.
  uint32_t sleepMs = 0;
  for (;;) {
    std::deque<std::unique_ptr<Batch>> batches;
    std::deque<std::function<void()>> work;
    {
      std::unique_lock lock(mu_);
      // Queues are swapped out under the lock and run without it, so the reader and posting
      // threads are not held up by packet processing.
      ready_.wait_for(lock, std::chrono::milliseconds(sleepMs),
                      [this] { return stopping_ || !full_.empty() || !work_.empty(); });
      if (stopping_) break;
      batches.swap(full_);
      work.swap(work_);
    }
    for (auto& batch : batches) {
      // Every packet runs before any posted work, and each batch is given back as soon as it is
      // done so the reader can refill it.
      runBatch(*batch);
      giveBack(std::move(batch));
    }
    for (auto& w : work) {
      try {
        w();
      } catch (...) {
        base::logException("входящий TUN");
      }
    }
    sys_check_timeouts();
    // A timer due in 250 ms sleeps 250 ms; one due in 5000 ms, or none at all, sleeps 1000 ms, so
    // a new wakeup is never missed for longer than that.
    sleepMs = std::min(sys_timeouts_sleeptime(), kMaxSleepMs);
  }
  try {
    onStop_();
  } catch (...) {
    base::logException("входящий TUN: остановка");
  }
}

}  // namespace proxy
