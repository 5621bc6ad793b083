#include "platform/tun/offload.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

// The checksum as the RFC states it, word by word, independent of the code under test.
uint16_t referenceChecksum(const Bytes& pseudo, const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  Bytes all = pseudo;
  all.insert(all.end(), data, data + size);
  if (all.size() % 2) all.push_back(0);
  for (size_t i = 0; i < all.size(); i += 2) sum += uint32_t(all[i]) << 8 | all[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

struct Flow {
  bool v6 = false;
  bool tcp = true;
};

// One packet of the flow, built field by field with its checksums.
Bytes packet(Flow f, uint32_t seq, uint16_t id, uint8_t flags, const Bytes& payload) {
  size_t ip = f.v6 ? 40 : 20, l4 = f.tcp ? 32 : 8;  // TCP with 12 bytes of options
  Bytes p(ip + l4);
  uint8_t proto = f.tcp ? 6 : 17;
  if (f.v6) {
    p[0] = 0x60;
    put16(p, 4, static_cast<uint16_t>(l4 + payload.size()));
    p[6] = proto;
    p[7] = 64;
    for (int i = 0; i < 16; ++i) p[8 + i] = 0x20, p[24 + i] = static_cast<uint8_t>(i);
  } else {
    p[0] = 0x45;
    put16(p, 2, static_cast<uint16_t>(ip + l4 + payload.size()));
    put16(p, 4, id);
    p[6] = 0x40;
    p[8] = 64;
    p[9] = proto;
    for (int i = 0; i < 4; ++i) p[12 + i] = 10, p[16 + i] = static_cast<uint8_t>(i);
    put16(p, 10, referenceChecksum({}, p.data(), 20));
  }
  put16(p, ip, 40000);
  put16(p, ip + 2, 5201);
  if (f.tcp) {
    p[ip + 4] = static_cast<uint8_t>(seq >> 24), p[ip + 5] = static_cast<uint8_t>(seq >> 16);
    p[ip + 6] = static_cast<uint8_t>(seq >> 8), p[ip + 7] = static_cast<uint8_t>(seq);
    p[ip + 11] = 9;  // ack
    p[ip + 12] = 0x80;
    p[ip + 13] = flags;
    put16(p, ip + 14, 500);
    p[ip + 20] = 1, p[ip + 21] = 1, p[ip + 22] = 8, p[ip + 23] = 10;  // NOP NOP timestamps
  } else {
    put16(p, ip + 4, static_cast<uint16_t>(8 + payload.size()));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  Bytes pseudo(f.v6 ? p.begin() + 8 : p.begin() + 12, f.v6 ? p.begin() + 40 : p.begin() + 20);
  pseudo.insert(pseudo.end(), {0, proto, 0, 0});
  put16(pseudo, pseudo.size() - 2, static_cast<uint16_t>(p.size() - ip));
  put16(p, ip + (f.tcp ? 16 : 6), referenceChecksum(pseudo, p.data() + ip, p.size() - ip));
  return p;
}

Bytes payloadOf(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

std::vector<Bytes> cut(Bytes segment, const Offload& o, size_t slack = 16) {
  segment.resize(segment.size() + slack);
  SegmentCutter c;
  std::vector<Bytes> out;
  if (!c.start(std::span(segment).first(segment.size() - slack), o)) return out;
  for (auto p = c.next(); !p.empty(); p = c.next()) out.emplace_back(p.begin(), p.end());
  return out;
}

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
    Offload o{c.segments, true, static_cast<uint16_t>(c.mss), 0, 0};
    auto pieces = cut(packet(c.flow, 1000, 77, c.flags, payload), o);
    size_t count = (c.payload + c.mss - 1) / c.mss;
    ASSERT_EQ(pieces.size(), count) << c.what;
    for (size_t i = 0; i < count; ++i) {
      bool last = i + 1 == count;
      uint8_t flags = c.flags;
      if (!last) flags &= ~(kPsh | kFin);
      if (i > 0) flags &= ~kCwr;
      size_t from = i * c.mss, len = std::min(c.mss, c.payload - from);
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
  for (auto& c : cases) EXPECT_TRUE(cut(c.segment, c.offload).empty()) << c.what;
}

}  // namespace
}  // namespace platform
