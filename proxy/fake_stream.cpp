/*
 * Each direction of a pipe is a Channel holding a byte queue, its mutex, a condition variable and
 * an end flag, shared by the end that writes it and the end that reads it. memoryPipe cross-wires
 * two channels so each PipeEnd reads what the other writes. FakeSecureStream frames its writes as
 * fakeRecord records over a transport and unwraps them on read, one record at a time. detachReader
 * hands back whatever it has buffered so the caller can carry on with the transport itself.
 */
#include "proxy/fake_stream.h"

#include <algorithm>
#include <deque>

namespace proxy::testing {
namespace {

// One direction of a pipe.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t> bytes;
  bool ended = false;  // the writer shut down or either side closed
};

class PipeEnd : public base::Stream {
 public:
  // in_ is read from and out_ is written to; the shared_ptr keeps each channel alive while either
  // end holds it.
  PipeEnd(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  ~PipeEnd() override { close(); }

  base::Result<size_t> read(std::span<uint8_t> buf) override {
    std::unique_lock lock(in_->mutex);
    // Blocks until bytes arrive or the channel ends; bytes already queued are still handed out
    // after the end, and 0 comes back only once the channel has ended and is empty.
    in_->changed.wait(lock, [&] { return !in_->bytes.empty() || in_->ended; });
    size_t n = std::min(buf.size(), in_->bytes.size());
    std::copy_n(in_->bytes.begin(), n, buf.begin());
    in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  base::Status write(std::span<const uint8_t> data) override {
    std::lock_guard lock(out_->mutex);
    // Once the peer has closed or this side has shut down writing, writes fail.
    if (out_->ended) return base::fail("канал закрыт");
    out_->bytes.insert(out_->bytes.end(), data.begin(), data.end());
    out_->changed.notify_all();
    return {};
  }
  void shutdownWrite() override { end(*out_); }
  // Ends both directions, so the peer's reads return 0 once drained and its writes fail.
  void close() override {
    end(*out_);
    end(*in_);
  }

 private:
  static void end(Channel& channel) {
    std::lock_guard lock(channel.mutex);
    channel.ended = true;
    channel.changed.notify_all();
  }

  std::shared_ptr<Channel> in_, out_;
};

}  // namespace

std::pair<std::unique_ptr<base::Stream>, std::unique_ptr<base::Stream>> memoryPipe() {
  auto a = std::make_shared<Channel>(), b = std::make_shared<Channel>();
  return {std::make_unique<PipeEnd>(a, b), std::make_unique<PipeEnd>(b, a)};
}

std::vector<uint8_t> readExactly(base::Stream& stream, size_t size) {
  std::vector<uint8_t> out(size);
  size_t have = 0;
  while (have < size) {
    auto n = stream.read(std::span(out).subspan(have));
    // An error ends the loop just like end of stream; the result is then shorter than `size`.
    if (!n || *n == 0) break;
    have += *n;
  }
  out.resize(have);
  return out;
}

std::vector<uint8_t> readAll(base::Stream& stream) {
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  while (true) {
    auto n = stream.read(buf);
    if (!n || *n == 0) return out;
    out.insert(out.end(), buf, buf + *n);
  }
}

std::vector<uint8_t> fakeRecord(std::span<const uint8_t> plaintext) {
  std::vector<uint8_t> out(5 + plaintext.size());
  out[0] = 0x17;
  out[1] = out[2] = 0x03;
  // The length is big-endian in bytes 3 and 4.
  out[3] = static_cast<uint8_t>(plaintext.size() >> 8);
  out[4] = static_cast<uint8_t>(plaintext.size());
  std::copy(plaintext.begin(), plaintext.end(), out.begin() + 5);
  return out;
}

FakeSecureStream::FakeSecureStream(std::unique_ptr<base::Stream> transport, size_t maxRead)
    : transport_(std::move(transport)), maxRead_(maxRead) {}

base::Result<size_t> FakeSecureStream::read(std::span<uint8_t> buf) {
  if (detached_) return base::fail("чтение после detachReader");
  // One record at a time, and only when the last one is used up: a real session decrypts
  // no further than it must.
  while (plaintext_.empty()) {
    if (raw_.size() >= 5) {
      // For example, bytes 01 00 mean a 256-byte record, complete once raw_ holds 261 bytes.
      size_t length = size_t{raw_[3]} << 8 | raw_[4];
      if (raw_.size() >= 5 + length) {
        plaintext_.assign(raw_.begin() + 5, raw_.begin() + 5 + static_cast<std::ptrdiff_t>(length));
        raw_.erase(raw_.begin(), raw_.begin() + 5 + static_cast<std::ptrdiff_t>(length));
        // A zero-length record leaves plaintext_ empty, so the loop goes on to the next record.
        continue;
      }
    }
    uint8_t chunk[65536];
    auto n = transport_->read(chunk);
    if (!n) return n;
    // End of transport is a clean end only between records; a header or partial record left over
    // is an error.
    if (*n == 0) return raw_.empty() ? 0 : base::Result<size_t>(base::fail("запись оборвана"));
    raw_.insert(raw_.end(), chunk, chunk + *n);
  }
  size_t n = std::min({buf.size(), plaintext_.size(), maxRead_});
  std::copy_n(plaintext_.begin(), n, buf.begin());
  plaintext_.erase(plaintext_.begin(), plaintext_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

base::Status FakeSecureStream::write(std::span<const uint8_t> data) {
  // Chunks of 16384 bytes: 40000 bytes become records of 16384, 16384 and 7232, adding 3 to
  // recordsWritten_; empty data writes no record.
  for (size_t at = 0; at < data.size(); at += 16384) {
    auto record = fakeRecord(data.subspan(at, std::min<size_t>(16384, data.size() - at)));
    if (auto st = transport_->write(record); !st) return st;
    ++recordsWritten_;
  }
  return {};
}

std::vector<uint8_t> FakeSecureStream::detachReader() {
  detached_ = true;
  // The unread rest of the current record comes first, then the raw bytes not yet framed, in wire
  // order; read() fails from now on.
  std::vector<uint8_t> out = std::move(plaintext_);
  out.insert(out.end(), raw_.begin(), raw_.end());
  plaintext_.clear();
  raw_.clear();
  return out;
}

}  // namespace proxy::testing
