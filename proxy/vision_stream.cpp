#include "proxy/vision_stream.h"

#include <algorithm>

namespace proxy {

VisionStream::VisionStream(std::unique_ptr<base::Stream> vless, SecureStream& secure,
                           const UserId& user, Random random)
    : vless_(std::move(vless)),
      secure_(secure),
      writer_(user, traffic_, std::move(random)),
      unpadder_(user) {}

base::Result<size_t> VisionStream::read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  if (contentAt_ < content_.size()) return takeContent(buf);
  if (unpadder_.state() == Unpadder::State::framed) {
    auto n = readFramed(buf);
    if (!n || *n > 0 || unpadder_.state() == Unpadder::State::framed) return n;
  }
  if (!in_.data().empty()) return takeLeftover(buf);
  if (unpadder_.state() == Unpadder::State::direct) return secure_.transport().read(buf);
  auto n = vless_->read(buf);
  if (n) traffic_.filter(buf.first(*n));
  return n;
}

base::Result<size_t> VisionStream::readFramed(std::span<uint8_t> buf) {
  while (unpadder_.state() == Unpadder::State::framed) {
    auto frame = unpadder_.next(in_.data());
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) {
      if (unpadder_.state() != Unpadder::State::framed) return 0;
      auto more = in_.fill(*vless_, "поток Vision оборвался посреди кадра");
      if (!more) return std::unexpected(more.error());
      if (*more) continue;
      return 0;  // a clean end between frames
    }
    auto content = in_.data().subspan((*frame)->contentAt, (*frame)->contentSize);
    content_.assign(content.begin(), content.end());
    contentAt_ = 0;
    in_.consume((*frame)->size);
    traffic_.filter(content_);
    if (unpadder_.state() == Unpadder::State::direct) {
      // Downlink switch: what the outer TLS decrypted but did not hand out, then what it read
      // but did not decrypt, come after this frame and what is left here; then the connection.
      in_.append(secure_.detachReader());
    }
    if (!content_.empty()) return takeContent(buf);
  }
  return 0;
}

size_t VisionStream::takeContent(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), content_.size() - contentAt_);
  std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(contentAt_), n, buf.begin());
  contentAt_ += n;
  if (contentAt_ == content_.size() && unpadder_.state() != Unpadder::State::framed) content_ = {};
  return n;
}

size_t VisionStream::takeLeftover(std::span<uint8_t> buf) {
  auto left = in_.data();
  size_t n = std::min(buf.size(), left.size());
  std::copy_n(left.begin(), n, buf.begin());
  in_.consume(n);
  if (unpadder_.state() == Unpadder::State::plain) traffic_.filter(buf.first(n));
  in_.release();  // the padding is over: reads go straight into the caller's buffer from now on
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
