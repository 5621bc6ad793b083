// Vision's sending side while it pads: which writes become frames, with what command and
// padding, and when the padding ends.
#pragma once

#include <span>
#include <vector>

#include "proxy/vision_frame.h"
#include "proxy/vision_traffic.h"

namespace proxy {

class VisionWriter {
 public:
  VisionWriter(const UserId& user, TrafficState& traffic, Random random);

  struct Shaped {
    std::vector<uint8_t> bytes;  // what goes through the outer TLS, in one write
    bool thenDirect = false;     // later writes go raw on the connection
  };
  // Frames one write of inner data; an empty write is one empty frame with long padding, which
  // keeps the camouflage when no data comes. Only while padding().
  Shaped shape(std::span<const uint8_t> data);
  bool padding() const { return padding_; }

 private:
  void frame(std::vector<uint8_t>& out, VisionCommand command, std::span<const uint8_t> content,
             bool longPadding);

  UserId user_;
  TrafficState& traffic_;
  Random random_;
  bool padding_ = true;
  bool userSent_ = false;
};

}  // namespace proxy
