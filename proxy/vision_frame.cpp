/*
 * Builds and takes apart Vision frames: paddingLength picks a padding that keeps a frame, its
 * header and the user id within kVisionFrameLimit, appendFrame writes one frame, and
 * Unpadder::next finds the next whole frame in a reader's buffer.
 */
#include "proxy/vision_frame.h"

#include <algorithm>
#include <memory>
#include <random>

namespace proxy {
namespace {

// Padding sizes; the receiver does not care, these are what the servers use as well.
constexpr size_t kLongPaddingFloor = 900;
constexpr uint32_t kLongPaddingSpread = 500;
constexpr uint32_t kShortPaddingSpread = 256;

}  // namespace

// The shared_ptr keeps the std::function copyable while every copy draws from one engine; values
// are uniform in [0, bound).
Random systemRandom() {
  // One engine per stream: padding sizes only blur the packets' sizes, they guard no secret.
  auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
  return [engine](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(*engine);
  };
}

size_t paddingLength(size_t content, bool longPadding, const Random& random) {
  // Content 100 with a draw of 499 gives 499 + 900 - 100 = 1299, lifting content plus padding into
  // 900..1399.
  size_t padding = longPadding && content < kLongPaddingFloor
                       ? random(kLongPaddingSpread) + kLongPaddingFloor - content
                       : random(kShortPaddingSpread);
  // The user id is counted for every frame: with a 16-byte id, content 8160 leaves 8192 - 21 -
  // 8160 = 11.
  size_t framing = kVisionFrameHeader + UserId().size();
  size_t room = content + framing < kVisionFrameLimit ? kVisionFrameLimit - framing - content : 0;
  return std::min(padding, room);
}

void appendFrame(std::vector<uint8_t>& out, VisionCommand command, std::span<const uint8_t> content,
                 size_t padding) {
  out.insert(out.end(), {static_cast<uint8_t>(command), static_cast<uint8_t>(content.size() >> 8),
                         static_cast<uint8_t>(content.size()), static_cast<uint8_t>(padding >> 8),
                         static_cast<uint8_t>(padding)});
  out.insert(out.end(), content.begin(), content.end());
  out.resize(out.size() + padding, 0);
}

base::Result<std::optional<Unpadder::Frame>> Unpadder::next(std::span<const uint8_t> in) {
  size_t at = 0;
  // A matching prefix shorter than the id waits for more instead of deciding.
  if (!userSeen_) {
    size_t compared = std::min(in.size(), user_.size());
    if (!std::equal(in.begin(), in.begin() + compared, user_.begin())) {
      state_ = State::plain;  // the peer does not pad: its data passes unchanged
      return std::nullopt;
    }
    at = user_.size();
  }
  if (in.size() < at + kVisionFrameHeader) return std::nullopt;
  uint8_t command = in[at];
  if (command > static_cast<uint8_t>(VisionCommand::direct))
    return base::fail("неизвестная команда Vision: " + std::to_string(command));
  size_t content = size_t{in[at + 1]} << 8 | in[at + 2];
  size_t padding = size_t{in[at + 3]} << 8 | in[at + 4];
  Frame frame{at + kVisionFrameHeader, content, at + kVisionFrameHeader + content + padding};
  if (in.size() < frame.size) return std::nullopt;
  // Set only once a whole frame is there, so a retry with the same buffer checks the id again.
  userSeen_ = true;
  if (command == static_cast<uint8_t>(VisionCommand::end)) state_ = State::plain;
  if (command == static_cast<uint8_t>(VisionCommand::direct)) state_ = State::direct;
  return frame;
}

}  // namespace proxy
