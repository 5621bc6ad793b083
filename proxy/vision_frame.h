// Vision's frames: the padding that hides the first packets' sizes in both directions.
// Frame: command (1) | content length (2) | padding length (2) | content | padding, the user id
// before the first frame of each direction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "proxy/vless_header.h"

namespace proxy {

enum class VisionCommand : uint8_t {
  more = 0,    // another frame follows
  end = 1,     // padding is over; plain data follows inside the outer TLS
  direct = 2,  // padding is over; raw data follows on the connection under the outer TLS
};

// A frame and the user id before it never pass this.
inline constexpr size_t kVisionFrameLimit = 8192;
inline constexpr size_t kVisionFrameHeader = 5;

// A number in [0, bound).
using Random = std::function<uint32_t(uint32_t bound)>;
Random systemRandom();

// Long padding lifts short content to 900..1399 bytes; short padding adds 0..255.
size_t paddingLength(size_t content, bool longPadding, const Random& random);

void appendFrame(std::vector<uint8_t>& out, VisionCommand command, std::span<const uint8_t> content,
                 size_t padding);

// Takes the frames of one direction apart. Whole frames only: the traffic filter looks at each
// frame's content as one piece, however the outer TLS cut it.
class Unpadder {
 public:
  enum class State { framed, plain, direct };

  explicit Unpadder(const UserId& user) : user_(user) {}

  struct Frame {
    size_t contentAt = 0;  // offsets into the input
    size_t contentSize = 0;
    size_t size = 0;  // with the user id before the first frame
  };
  // The frame at the front of `in`, or nothing when more bytes are needed or when the data
  // turns out not to be padded at all (state() becomes plain). After a frame with end or direct
  // the state changes and the bytes behind that frame are no longer framed.
  base::Result<std::optional<Frame>> next(std::span<const uint8_t> in);
  State state() const { return state_; }

 private:
  UserId user_;
  State state_ = State::framed;
  bool userSeen_ = false;
};

}  // namespace proxy
