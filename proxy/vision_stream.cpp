#include "proxy/vision_stream.h"

#include <algorithm>

namespace proxy {
namespace {

// One TLS record's plaintext at most comes per read of the outer TLS.
constexpr size_t kReadChunk = 16384;

}  // namespace

VisionStream::VisionStream(std::unique_ptr<base::Stream> vless, SecureStream& secure,
                           const UserId& user, Random random)
    : vless_(std::move(vless)),
      secure_(secure),
      writer_(user, traffic_, std::move(random)),
      unpadder_(user) {}

base::Result<size_t> VisionStream::read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  if (contentAt_ < contentEnd_) return takeContent(buf);
  if (unpadder_.state() == Unpadder::State::framed) {
    auto n = readFramed(buf);
    if (!n || *n > 0 || unpadder_.state() == Unpadder::State::framed) return n;
  }
  if (inAt_ < in_.size()) return takeLeftover(buf);
  if (unpadder_.state() == Unpadder::State::direct) return secure_.transport().read(buf);
  auto n = vless_->read(buf);
  if (n) traffic_.filter(buf.first(*n));
  return n;
}

base::Result<size_t> VisionStream::readFramed(std::span<uint8_t> buf) {
  while (unpadder_.state() == Unpadder::State::framed) {
    auto frame = unpadder_.next(std::span(in_).subspan(inAt_));
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) {
      if (unpadder_.state() != Unpadder::State::framed) return 0;
      auto more = gather();
      if (!more) return std::unexpected(more.error());
      if (!*more) return 0;  // a clean end between frames
      continue;
    }
    contentAt_ = inAt_ + (*frame)->contentAt;
    contentEnd_ = contentAt_ + (*frame)->contentSize;
    inAt_ += (*frame)->size;
    traffic_.filter(std::span(in_).subspan(contentAt_, contentEnd_ - contentAt_));
    if (unpadder_.state() == Unpadder::State::direct) {
      // Downlink switch: what the outer TLS decrypted but did not hand out, then what it read
      // but did not decrypt, come after this frame and what is left here; then the connection.
      auto detached = secure_.detachReader();
      in_.insert(in_.end(), detached.begin(), detached.end());
    }
    if (contentAt_ < contentEnd_) return takeContent(buf);
  }
  return 0;
}

// Reads more of the outer TLS behind what is left; false at a clean end of the stream.
base::Result<bool> VisionStream::gather() {
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inAt_));
  inAt_ = contentAt_ = contentEnd_ = 0;
  size_t have = in_.size();
  in_.resize(have + kReadChunk);
  auto n = vless_->read(std::span(in_).subspan(have));
  in_.resize(have + (n ? *n : 0));
  if (!n) return std::unexpected(n.error());
  if (*n > 0) return true;
  if (have > 0) return base::fail("поток Vision оборвался посреди кадра");
  return false;
}

size_t VisionStream::takeContent(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), contentEnd_ - contentAt_);
  std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(contentAt_), n, buf.begin());
  contentAt_ += n;
  return n;
}

size_t VisionStream::takeLeftover(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), in_.size() - inAt_);
  std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(inAt_), n, buf.begin());
  inAt_ += n;
  if (unpadder_.state() == Unpadder::State::plain) traffic_.filter(buf.first(n));
  if (inAt_ == in_.size()) {
    in_ = {};  // the padding is over: reads go straight into the caller's buffer now
    inAt_ = 0;
  }
  return n;
}

base::Status VisionStream::write(std::span<const uint8_t> data) {
  if (upDirect_) return secure_.transport().write(data);
  if (!writer_.padding()) {
    traffic_.filter(data);
    return vless_->write(data);
  }
  auto shaped = writer_.shape(data);
  if (auto st = vless_->write(shaped.bytes); !st) return st;
  // Uplink switch: the frame with the direct command went whole through the outer TLS; from the
  // next write on the inner records go raw, and no outer record follows them.
  upDirect_ = shaped.thenDirect;
  return {};
}

void VisionStream::shutdownWrite() {
  if (upDirect_) return secure_.transport().shutdownWrite();
  vless_->shutdownWrite();
}

void VisionStream::close() {
  vless_->close();
  secure_.transport().close();
}

}  // namespace proxy
