/*
 * Feeds packet lists to a TunWriter over a CuttingTun and compares what the tun records: `packets`
 * in the order the stack gets them, and `merges`, the packets per write. The first test covers
 * which neighbours merge and the order across flows. The second covers the caps of 64 packets and
 * 65535 bytes per segment.
 */
#include "platform/tun/tun_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/tun/test_packets.h"

namespace platform {
namespace {

using testing::Bytes;
using testing::CuttingTun;
using testing::Flow;
using testing::packet;
using testing::payloadOf;

// The TCP flag bits ACK and PSH, as they sit in the flags byte.
constexpr uint8_t kAck = 0x10, kPsh = 0x08;
// kA and kB differ only in their third value, so the writer treats them as separate flows; kV6 is
// the IPv6 one.
const Flow kA{false, true, 40000}, kB{false, true, 40001}, kV6{true, true, 40000};

// Packet i of a flow of 1000-byte payloads; `size` for a shorter one.
Bytes nth(Flow f, uint32_t i, uint8_t flags = kAck, size_t size = 1000) {
  // Sequence 1000*i and identifier i make packets i and i+1 of full size follow each other
  // exactly, as merging needs. For example, nth(kA, 2) has sequence 2000 and identifier 2.
  return packet(f, 1000 * i, static_cast<uint16_t>(i), flags, payloadOf(size));
}

// The packet with one bit of byte `at` flipped: the last by default, in the payload.
Bytes corrupted(Bytes p, size_t at = SIZE_MAX) {
  // The clamp turns the default SIZE_MAX into the last byte. Any flipped bit breaks a checksum;
  // byte 10 of an IPv4 header is its header checksum.
  p[std::min(at, p.size() - 1)] ^= 1;
  return p;
}

TEST(TunWriter, MergesConsecutivePacketsOfAFlowAndKeepsEachFlowInOrder) {
  struct Case {
    const char* what;
    std::vector<Bytes> in;
    std::vector<size_t> order;  // of the packets the stack gets, as indices into `in`
    std::vector<size_t> merges;
  };
  // With interleaved flows, order {0, 2, 1, 3} holds because groups are written in the order they
  // were opened: A's pair, then B's. The bare acknowledgement has no payload, so it gets its own
  // group and closes A's group, which keeps nth(kA, 1) behind it. The longer packet at the same
  // sequence 0 does not continue the first, so it cannot join.
  const Case cases[] = {
      {"one flow, a short last one",
       {nth(kA, 0), nth(kA, 1), nth(kA, 2, kAck, 400)},
       {0, 1, 2},
       {3}},
      {"IPv6", {nth(kV6, 0), nth(kV6, 1)}, {0, 1}, {2}},
      {"two flows interleaved",
       {nth(kA, 0), nth(kB, 0), nth(kA, 1), nth(kB, 1)},
       {0, 2, 1, 3},
       {2, 2}},
      {"a gap in the sequence", {nth(kA, 0), nth(kA, 2)}, {0, 1}, {1, 1}},
      {"PSH ends a merge", {nth(kA, 0), nth(kA, 1, kAck | kPsh), nth(kA, 2)}, {0, 1, 2}, {2, 1}},
      {"a longer one after a shorter",
       {nth(kA, 0, kAck, 500), nth(kA, 0, kAck, 1000)},
       {0, 1},
       {1, 1}},
      {"IPv4 identifiers that do not count up",
       {nth(kA, 0), packet(kA, 1000, 5, kAck, payloadOf(1000))},
       {0, 1},
       {1, 1}},
      {"a bad checksum is left to the stack, in its place",
       {nth(kA, 0), corrupted(nth(kA, 1)), nth(kA, 2)},
       {0, 1, 2},
       {1, 1, 1}},
      {"so is a bad IPv4 header checksum", {nth(kA, 0), corrupted(nth(kA, 1), 10)}, {0, 1}, {1, 1}},
      {"a bare acknowledgement keeps its place",
       {nth(kA, 0), packet(kA, 1000, 1, kAck, {}), nth(kA, 1)},
       {0, 1, 2},
       {1, 1, 1}},
      {"UDP is never merged",
       {packet({false, false}, 0, 0, 0, payloadOf(1000)),
        packet({false, false}, 0, 1, 0, payloadOf(1000))},
       {0, 1},
       {1, 1}},
  };
  for (const Case& c : cases) {
    CuttingTun tun;
    TunWriter writer(tun);
    // `want` is built from c.in, so the check also proves the header rewrites of merging come back
    // out of the cutting as the original bytes.
    std::vector<Bytes> in = c.in;  // the writer rewrites headers in place
    for (Bytes& p : in) ASSERT_TRUE(writer.add(p));
    ASSERT_TRUE(writer.flush());
    std::vector<Bytes> want;
    for (size_t i : c.order) want.push_back(c.in[i]);
    EXPECT_EQ(tun.packets, want) << c.what;
    // One entry per write to the tun, in order; 1 means the packet went alone.
    EXPECT_EQ(tun.merges, c.merges) << c.what;
  }
}

// 70 packets of 1000 bytes fill one segment at 64 and leave 6. For 1400-byte payloads, 47 already
// total 65800 bytes, over 65535, while 46 total 64400 and fit with their headers, so 50 split as
// 46 and 4.
TEST(TunWriter, MergesNoMoreThanOneSegmentHolds) {
  struct Case {
    const char* what;
    size_t payload, packets;
    std::vector<size_t> merges;
  } cases[] = {
      {"64 packets at most", 1000, 70, {64, 6}},
      {"65535 bytes at most", 1400, 50, {46, 4}},
  };
  for (const Case& c : cases) {
    CuttingTun tun;
    TunWriter writer(tun);
    std::vector<Bytes> in;
    for (uint32_t i = 0; i < c.packets; ++i)
      in.push_back(packet(kA, static_cast<uint32_t>(c.payload * i), static_cast<uint16_t>(i), kAck,
                          payloadOf(c.payload)));
    for (Bytes& p : in) ASSERT_TRUE(writer.add(p));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(tun.merges, c.merges) << c.what;
    // However they are merged, every packet still reaches the stack exactly once.
    EXPECT_EQ(tun.packets.size(), c.packets) << c.what;
  }
}

}  // namespace
}  // namespace platform
