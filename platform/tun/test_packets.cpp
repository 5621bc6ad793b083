/*
 * Builds reference packets byte by byte and wraps SegmentCutter for tests. referenceChecksum sums
 * big-endian 16-bit words as the RFC describes it, and packet() uses it for the IPv4 header
 * checksum and the transport checksums. CuttingTun records each plain write as one packet, and
 * each merged write as the pieces that cut() makes of it.
 */
#include "platform/tun/test_packets.h"

namespace platform::testing {

uint16_t referenceChecksum(const Bytes& pseudo, const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  Bytes all = pseudo;
  all.insert(all.end(), data, data + size);
  // An odd total length is padded with one zero byte before summing.
  if (all.size() % 2) all.push_back(0);
  // Carries pile up in the upper 16 bits and are folded back in afterwards.
  for (size_t i = 0; i < all.size(); i += 2) sum += uint32_t(all[i]) << 8 | all[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

Bytes packet(Flow f, uint32_t seq, uint16_t id, uint8_t flags, const Bytes& payload) {
  // The headers are 20 or 40 bytes of IP plus 32 of TCP or 8 of UDP. For example, IPv4 TCP puts 52
  // bytes before the payload.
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
    for (int i = 0; i < 4; ++i) p[12 + i] = f.source4[i], p[16 + i] = f.destination4[i];
    put16(p, 10, referenceChecksum({}, p.data(), 20));
  }
  put16(p, ip, f.sourcePort);
  put16(p, ip + 2, 5201);
  if (f.tcp) {
    p[ip + 4] = static_cast<uint8_t>(seq >> 24), p[ip + 5] = static_cast<uint8_t>(seq >> 16);
    p[ip + 6] = static_cast<uint8_t>(seq >> 8), p[ip + 7] = static_cast<uint8_t>(seq);
    p[ip + 11] = 9;  // ack
    // 0x80 is a data offset of 8 words, which matches the 32-byte TCP header.
    p[ip + 12] = 0x80;
    p[ip + 13] = flags;
    put16(p, ip + 14, 500);
    p[ip + 20] = 1, p[ip + 21] = 1, p[ip + 22] = 8, p[ip + 23] = 10;  // NOP NOP timestamps
  } else {
    put16(p, ip + 4, static_cast<uint16_t>(8 + payload.size()));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // The pseudo-header is the source and destination addresses, a zero byte, the protocol and the
  // transport length.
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

std::vector<Bytes> cut(Bytes segment, const Offload& o) {
  // The 16 extra bytes lie outside the span given to start, so the cutter sees only the segment
  // itself.
  constexpr size_t kSlack = 16;  // where padding goes behind the last packet
  segment.resize(segment.size() + kSlack);
  SegmentCutter c;
  std::vector<Bytes> out;
  if (!c.start(std::span(segment).first(segment.size() - kSlack), o)) return out;
  // Each piece is copied out before next() overwrites it.
  for (auto p = c.next(); !p.empty(); p = c.next()) out.emplace_back(p.begin(), p.end());
  return out;
}

base::Status CuttingTun::write(std::span<const uint8_t> p) {
  packets.emplace_back(p.begin(), p.end());
  merges.push_back(1);
  return {};
}

base::Status CuttingTun::writeMerged(std::span<const std::span<const uint8_t>> pieces,
                                     const Offload& merged) {
  Bytes whole;
  for (auto piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
  auto cutAgain = cut(whole, merged);
  packets.insert(packets.end(), cutAgain.begin(), cutAgain.end());
  merges.push_back(cutAgain.size());
  return {};
}

}  // namespace platform::testing
