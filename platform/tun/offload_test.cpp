/*
 * Checks SegmentCutter against packets built independently, field by field. Large TCP and UDP
 * segments must cut into exactly the packets that building each piece directly gives. A single
 * packet's pending checksum must be finished. Segments that do not match their offload must yield
 * nothing.
 */
#include "platform/tun/offload.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/tun/test_packets.h"

namespace platform {
namespace {

using testing::Bytes;
using testing::cut;
using testing::Flow;
using testing::packet;
using testing::payloadOf;
using testing::put16;
using testing::referenceChecksum;

TEST(SegmentCutter, CutsLargeSegmentsIntoThePacketsTheSystemWouldHaveSent) {
  constexpr uint8_t kAck = 0x10, kPsh = 0x08, kFin = 0x01, kCwr = 0x80;
  struct Case {
    const char* what;
    Flow flow;
    Offload::Segments segments;
    size_t payload, mss;
    uint8_t flags;
  };
  const Case cases[] = {
      {"IPv4 TCP, a short last piece",
       {false, true},
       Offload::Segments::tcp4,
       3000,
       1000 - 7,
       kAck | kPsh | kFin | kCwr},
      {"IPv6 TCP, equal pieces", {true, true}, Offload::Segments::tcp6, 2736, 1368, kAck},
      {"IPv4 UDP", {false, false}, Offload::Segments::udp, 2500, 1200, 0},
      {"IPv6 UDP", {true, false}, Offload::Segments::udp, 1201, 1200, 0},
      {"a segment within one piece", {false, true}, Offload::Segments::tcp4, 500, 1000, kAck},
  };
  for (const Case& c : cases) {
    Bytes payload = payloadOf(c.payload);
    // Checksum start and offset 0 go unused when a segment is cut, because the cutter computes
    // full checksums itself.
    Offload o{c.segments, true, static_cast<uint16_t>(c.mss), 0, 0};
    auto pieces = cut(packet(c.flow, 1000, 77, c.flags, payload), o);
    // This is ceiling division: 3000 bytes at 993 per piece gives 4 pieces, and the last holds 21
    // bytes.
    size_t count = (c.payload + c.mss - 1) / c.mss;
    ASSERT_EQ(pieces.size(), count) << c.what;
    for (size_t i = 0; i < count; ++i) {
      bool last = i + 1 == count;
      uint8_t flags = c.flags;
      if (!last) flags &= ~(kPsh | kFin);
      if (i > 0) flags &= ~kCwr;
      size_t from = i * c.mss, len = std::min(c.mss, c.payload - from);
      // Each expected piece is built whole, with sequence 1000 plus its payload offset and IPv4 id
      // 77 plus its index.
      Bytes want = packet(c.flow, static_cast<uint32_t>(1000 + from), static_cast<uint16_t>(77 + i),
                          flags, Bytes(payload.begin() + from, payload.begin() + from + len));
      EXPECT_EQ(pieces[i], want) << c.what << ", piece " << i;
    }
  }
}

TEST(SegmentCutter, FinishesAPendingChecksumOfOnePacket) {
  Bytes whole = packet({false, true}, 5, 1, 0x10, payloadOf(301));
  Bytes partial = whole;
  // As the system leaves it: the pseudo-header's sum, not complemented, in the field.
  Bytes pseudo(whole.begin() + 12, whole.begin() + 20);
  pseudo.insert(pseudo.end(), {0, 6, 0, 0});
  put16(pseudo, 10, static_cast<uint16_t>(whole.size() - 20));
  // Offset 36 is the TCP checksum field, 20 bytes of IP header plus 16. The offload's start 20 and
  // offset 16 point there.
  put16(partial, 36, static_cast<uint16_t>(~referenceChecksum(pseudo, nullptr, 0)));
  auto pieces = cut(partial, Offload{Offload::Segments::none, true, 0, 20, 16});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], whole);
}

TEST(SegmentCutter, RefusesSegmentsThatDoNotMatchTheirOffload) {
  Bytes tcp4 = packet({false, true}, 1, 1, 0x10, payloadOf(100));
  Bytes udp6 = packet({true, false}, 1, 1, 0, payloadOf(100));
  struct Case {
    const char* what;
    Bytes segment;
    Offload offload;
  } cases[] = {
      {"TCP said to be IPv6", tcp4, {Offload::Segments::tcp6, true, 50, 20, 16}},
      {"UDP said to be TCP", udp6, {Offload::Segments::tcp6, true, 50, 40, 16}},
      {"no piece size", tcp4, {Offload::Segments::tcp4, true, 0, 20, 16}},
      {"cut short in the TCP header",
       Bytes(tcp4.begin(), tcp4.begin() + 30),
       {Offload::Segments::tcp4, true, 50, 20, 16}},
      {"not IP", Bytes(60, 0), {Offload::Segments::tcp4, true, 50, 20, 16}},
      {"checksum field past the end", tcp4, {Offload::Segments::none, true, 0, 140, 16}},
  };
  // start must refuse every case, so cut returns no pieces. For example, 30 bytes end inside the
  // TCP header at byte 20, and 140 + 16 + 2 runs past the 152-byte packet.
  for (auto& c : cases) EXPECT_TRUE(cut(c.segment, c.offload).empty()) << c.what;
}

}  // namespace
}  // namespace platform
