// Vision over one VLESS connection: pads the first frames each way and, when the inner traffic
// is TLS 1.3, steps out of the outer TLS to copy the inner records raw, each direction on its own.
#pragma once

#include <memory>
#include <vector>

#include "base/stream.h"
#include "proxy/read_buffer.h"
#include "proxy/secure_stream.h"
#include "proxy/vision_frame.h"
#include "proxy/vision_traffic.h"
#include "proxy/vision_writer.h"

namespace proxy {

class VisionStream : public base::Stream {
 public:
  // `vless` carries the frames through `secure`, which it owns; it must keep no bytes it read
  // beyond what it returned (VlessStream does not).
  VisionStream(std::unique_ptr<base::Stream> vless, SecureStream& secure, const UserId& user,
               Random random = systemRandom());

  base::Result<size_t> read(std::span<uint8_t> buf) override;
  base::Status write(std::span<const uint8_t> data) override;
  // Before the uplink went raw: the outer TLS ends its direction; after: a TCP half-close.
  void shutdownWrite() override;
  void close() override;

 private:
  base::Result<size_t> readFramed(std::span<uint8_t> buf);
  size_t takeContent(std::span<uint8_t> buf);
  size_t takeLeftover(std::span<uint8_t> buf);

  std::unique_ptr<base::Stream> vless_;
  SecureStream& secure_;
  TrafficState traffic_;

  // The writer's thread only.
  VisionWriter writer_;
  bool upDirect_ = false;

  // The reader's thread only.
  Unpadder unpadder_;
  ReadBuffer in_;                 // read from the outer TLS, not yet taken apart or handed on
  std::vector<uint8_t> content_;  // the last frame's content
  size_t contentAt_ = 0;          // the first byte of it not yet handed on
};

}  // namespace proxy
