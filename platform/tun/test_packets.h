// TCP and UDP packets built field by field for the offload tests and the writer's fuzz target,
// with checksums computed as the RFC states them, independent of the code under test; and an
// adapter that cuts merged packets again as the system would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tun/offload.h"
#include "platform/tun/tun.h"

namespace platform::testing {

using Bytes = std::vector<uint8_t>;

uint16_t referenceChecksum(const Bytes& pseudo, const uint8_t* data, size_t size);
void put16(Bytes& b, size_t at, uint16_t v);

struct Flow {
  bool v6 = false;
  bool tcp = true;
  uint16_t sourcePort = 40000;
  std::array<uint8_t, 4> source4{10, 10, 10, 10}, destination4{0, 1, 2, 3};
};

// One packet of the flow (TCP with 12 bytes of options), with its checksums.
Bytes packet(Flow f, uint32_t seq, uint16_t id, uint8_t flags, const Bytes& payload);
// `size` bytes of a fixed pattern.
Bytes payloadOf(size_t size);
// The packets SegmentCutter makes of `segment`; none when it refuses it.
std::vector<Bytes> cut(Bytes segment, const Offload& o);

// An adapter with offloads that keeps the packets in the order they would reach the system's
// stack, cutting what it is given merged.
class CuttingTun final : public TunAdapter {
 public:
  Luid luid() const override { return 1; }
  std::string name() const override { return "cutting"; }
  int mtu() const override { return 1420; }
  void close() override {}
  bool offloads() const override { return true; }
  base::Status write(std::span<const uint8_t> p) override;
  base::Status writeMerged(std::span<const std::span<const uint8_t>> pieces,
                           const Offload& merged) override;

  std::vector<Bytes> packets;
  std::vector<size_t> merges;  // packets per write
};

}  // namespace platform::testing
