// The thread that drives lwIP, which has no OS layer here: packets from the adapter (read by a
// thread of their own), lwIP's timers and the work flow threads post all run on it, one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/tun/tun.h"

namespace proxy {

class StackLoop {
 public:
  using PacketFn = std::function<void(std::span<uint8_t> packet)>;

  // `onPacket` runs for every packet the adapter gives, `onStop` once when the loop ends; both
  // on the stack thread.
  StackLoop(platform::TunAdapter& tun, PacketFn onPacket, std::function<void()> onStop);
  ~StackLoop();
  void start();
  // Runs `work` on the stack thread. False, and `work` is dropped, once the loop is stopping.
  bool post(std::function<void()> work);
  // Ends both threads; `onStop` has run when this returns. Idempotent.
  void stop();

 private:
  // Packets travel from the reader to the stack thread in batches that go back and forth, so
  // reading never allocates and at most kBatches of packets wait at once.
  struct Batch {
    std::vector<uint8_t> memory;
    std::vector<std::span<uint8_t>> buffers;
    std::vector<size_t> sizes;
    size_t count = 0;
  };
  static constexpr size_t kBatches = 4;
  static constexpr size_t kBatchPackets = 64;

  void readPackets();
  void runStack();
  void runBatch(Batch& batch);
  std::unique_ptr<Batch> takeFreeBatch();
  void giveBack(std::unique_ptr<Batch> batch);

  platform::TunAdapter& tun_;
  PacketFn onPacket_;
  std::function<void()> onStop_;
  // Guards everything below; `ready_` wakes the stack thread, `freed_` the reader.
  std::mutex mu_;
  std::condition_variable ready_, freed_;
  bool stopping_ = false;
  std::deque<std::function<void()>> work_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  std::thread reader_, stack_;
};

}  // namespace proxy
