// Large TCP and UDP segments that cross an adapter with offloads on: cut into the packets the
// system would have sent, and packets of one flow merged back into one segment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// How the system left a packet: a large segment to cut into pieces of `segmentSize` payload
// bytes, and a transport checksum to finish (the pseudo-header's sum is already in the field at
// checksumStart + checksumOffset).
struct Offload {
  enum class Segments : uint8_t { none, tcp4, tcp6, udp };
  Segments segments = Segments::none;
  bool checksumPending = false;
  uint16_t segmentSize = 0;
  uint16_t checksumStart = 0;
  uint16_t checksumOffset = 0;
};

// The Internet checksum's running sum of `data`, added to `sum`; fold and complement at the end.
uint64_t checksumAdd(const uint8_t* data, size_t size, uint64_t sum);
uint16_t checksumFold(uint64_t sum);

// Hands out the packets of one read, in order. Each is built in place in front of its payload,
// over the tail of the one before, so a packet must be used up before the next is asked for.
class SegmentCutter {
 public:
  // False (and nothing to hand out) for a packet that does not match its offload.
  bool start(std::span<uint8_t> packet, const Offload& offload);
  // The next packet with its checksums complete; empty after the last.
  std::span<uint8_t> next();

 private:
  std::span<uint8_t> packet_;
  Offload offload_;
  size_t header_ = 0;     // IP and transport headers
  size_t transport_ = 0;  // where the transport header starts
  size_t at_ = 0;         // where the next payload starts
  uint32_t index_ = 0;
  std::array<uint8_t, 128> template_{};  // the headers as read
};

}  // namespace platform
