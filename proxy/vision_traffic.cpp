#include "proxy/vision_traffic.h"

#include <algorithm>
#include <array>

#include "proxy/vision_frame.h"

namespace proxy {
namespace {

constexpr uint8_t kHandshake = 0x16;
constexpr uint8_t kServerHello = 0x02;
constexpr uint8_t kClientHello = 0x01;
// Where a ServerHello keeps its session id length: record and handshake headers, version, random.
constexpr size_t kSessionIdLengthAt = 43;
constexpr size_t kServerHelloWithSuite = 79;
// The supported_versions extension of a ServerHello that chose TLS 1.3.
constexpr std::array<uint8_t, 6> kTls13Chosen = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04};

// The TLS 1.3 suites whose records go raw; CCM_8 (1305) and anything unknown stay wrapped.
bool copiesRaw(uint16_t cipher) {
  return cipher >= 0x1301 && cipher <= 0x1304;
}

}  // namespace

void TrafficState::filter(std::span<const uint8_t> data) {
  std::lock_guard lock(mutex_);
  for (size_t at = 0; at < data.size() && view_.budget > 0; at += kVisionFrameLimit)
    filterPiece(data.subspan(at, std::min(kVisionFrameLimit, data.size() - at)));
}

TrafficState::View TrafficState::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

void TrafficState::filterPiece(std::span<const uint8_t> piece) {
  --view_.budget;
  if (piece.size() >= 6 && piece[0] == kHandshake && piece[1] == 3) {
    if (piece[2] == 3 && piece[5] == kServerHello) {
      remainingServerHello_ = (long{piece[3]} << 8 | piece[4]) + 5;
      view_.isTls = view_.isTls12OrAbove = true;
      if (piece.size() >= kServerHelloWithSuite &&
          remainingServerHello_ >= static_cast<long>(kServerHelloWithSuite)) {
        size_t suiteAt = kSessionIdLengthAt + 1 + piece[kSessionIdLengthAt];
        if (suiteAt + 2 <= piece.size())
          cipher_ = static_cast<uint16_t>(piece[suiteAt] << 8 | piece[suiteAt + 1]);
      }
    } else if (piece[5] == kClientHello) {
      view_.isTls = true;
    }
  }
  if (remainingServerHello_ <= 0) return;
  size_t end = std::min<size_t>(remainingServerHello_, piece.size());
  remainingServerHello_ -= static_cast<long>(piece.size());
  auto hello = piece.first(end);
  if (std::search(hello.begin(), hello.end(), kTls13Chosen.begin(), kTls13Chosen.end()) !=
      hello.end()) {
    view_.enableDirect = copiesRaw(cipher_);
    view_.budget = 0;
  } else if (remainingServerHello_ <= 0) {
    view_.budget = 0;  // TLS 1.2 or older: nothing more to learn
  }
}

}  // namespace proxy
