// Sends the VLESS request by itself when the local side stays silent: a server-speaks-first
// protocol would otherwise wait forever for a request that waits for data.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/stream.h"

namespace proxy {

// How long the first data may take before the request goes without it.
inline constexpr std::chrono::milliseconds kFirstDataWait{500};

// Over a stream whose empty write sends the request (VlessStream, or Vision over one).
class HeaderDeadline : public base::Stream {
 public:
  explicit HeaderDeadline(std::unique_ptr<base::Stream> inner,
                          std::chrono::milliseconds wait = kFirstDataWait);

  // The first read waits up to `wait` for the first write, then sends the request itself.
  base::Result<size_t> read(std::span<uint8_t> buf) override;
  base::Status write(std::span<const uint8_t> data) override;
  // A request never sent is sent before the end.
  void shutdownWrite() override;
  void close() override;

 private:
  base::Status sendOnce(std::span<const uint8_t> data);

  std::unique_ptr<base::Stream> inner_;
  std::chrono::milliseconds wait_;
  std::atomic<bool> sent_{false};
  std::mutex writeMutex_;  // the reader's request against the writer's first write
  std::mutex waitMutex_;
  std::condition_variable sentOrClosed_;
  bool closed_ = false;  // under waitMutex_
};

}  // namespace proxy
