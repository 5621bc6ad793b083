/*
 * Wraps a stream so the first write goes out once under writeMutex_. If the first read sees no
 * write within wait_, the reader sends an empty write itself to push the request out. The atomic
 * sent_ serves the fast paths, while waitMutex_ and sentOrClosed_ let the reader wait for either
 * the first write or close.
 */
#include "proxy/vless_deadline.h"

namespace proxy {

HeaderDeadline::HeaderDeadline(std::unique_ptr<base::Stream> inner, std::chrono::milliseconds wait)
    : inner_(std::move(inner)), wait_(wait) {}

base::Status HeaderDeadline::sendOnce(std::span<const uint8_t> data) {
  std::lock_guard lock(writeMutex_);
  // Checked under writeMutex_, so an empty send from the reader that loses to a real first write
  // is dropped.
  if (sent_ && data.empty()) return {};
  auto st = inner_->write(data);
  if (!sent_) {
    {
      // Set under waitMutex_ so a reader between checking its predicate and sleeping cannot miss
      // the wake-up.
      std::lock_guard wake(waitMutex_);
      sent_ = true;
    }
    sentOrClosed_.notify_all();
  }
  return st;
}

base::Result<size_t> HeaderDeadline::read(std::span<uint8_t> buf) {
  if (!sent_) {
    bool closed = false;
    {
      std::unique_lock lock(waitMutex_);
      sentOrClosed_.wait_for(lock, wait_, [this] { return sent_ || closed_; });
      closed = closed_;
    }
    // After close no request is sent, and the read goes straight to the closed inner stream.
    if (!closed) {
      if (auto st = sendOnce({}); !st) return std::unexpected(st.error());
    }
  }
  return inner_->read(buf);
}

base::Status HeaderDeadline::write(std::span<const uint8_t> data) {
  if (sent_) return inner_->write(data);
  return sendOnce(data);
}

void HeaderDeadline::shutdownWrite() {
  if (!sent_) (void)sendOnce({});  // a failed send shows in the reads
  inner_->shutdownWrite();
}

void HeaderDeadline::close() {
  {
    std::lock_guard lock(waitMutex_);
    closed_ = true;
  }
  sentOrClosed_.notify_all();
  inner_->close();
}

}  // namespace proxy
