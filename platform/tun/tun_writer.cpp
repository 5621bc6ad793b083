#include "platform/tun/tun_writer.h"

#include <cstring>

#include "platform/tun/packet_fields.h"

namespace platform {
namespace {

// Groups looked back at for the flow of a packet; flows beyond it just merge less.
constexpr size_t kFlowsSearched = 8;
constexpr size_t kMaxSegment = 65535;

// Whether a TCP packet with these headers may be merged: plain IPv4 (no options, not a
// fragment) or IPv6 without extension headers, only ACK and PSH set, its checksums right (the
// system would drop it otherwise, and merged it would get new ones).
bool mergeable(std::span<const uint8_t> p, const IpHeader& ip) {
  if (!ip.v6 && (ip.headerSize != 20 || (load16(p.data() + 6) & 0x3fff) != 0 ||
                 checksumFold(checksumAdd(p.data(), 20, 0)) != 0))
    return false;
  if ((p[ip.headerSize + 13] & ~kTcpPsh) != kTcpAck) return false;
  size_t declared = ip.v6 ? kIpv6Header + load16(p.data() + 4) : load16(p.data() + 2);
  return declared == p.size() && transportChecksumValid(p.data(), ip.headerSize, p.size());
}

bool sameFlow(const uint8_t* a, const uint8_t* b, size_t ipHeader) {
  bool v6 = ipHeader == kIpv6Header;
  size_t addrs = v6 ? 8 : 12, addrSize = v6 ? 32 : 8;
  return (a[0] >> 4) == (b[0] >> 4) && std::memcmp(a + addrs, b + addrs, addrSize) == 0 &&
         std::memcmp(a + ipHeader, b + ipHeader, 4) == 0;  // ports
}

// Whether packet `b`, the count-th behind `a`, has the headers the system gives the pieces it
// cuts from `a` merged: IP's class of service and hop limit, IPv4 identifiers counting up, the
// acknowledgement, window and options, the flags but PSH.
bool sameHeaders(const uint8_t* a, const uint8_t* b, size_t count, size_t ipHeader, size_t header) {
  if (ipHeader == kIpv6Header) {
    if (std::memcmp(a, b, 4) != 0 || a[7] != b[7]) return false;
  } else if (a[1] != b[1] || a[8] != b[8] || (a[6] & 0x40) != (b[6] & 0x40) ||
             load16(b + 4) != static_cast<uint16_t>(load16(a + 4) + count)) {
    return false;
  }
  const uint8_t *ta = a + ipHeader, *tb = b + ipHeader;
  return std::memcmp(ta + 8, tb + 8, 5) == 0 && ((ta[13] ^ tb[13]) & ~kTcpPsh) == 0 &&
         std::memcmp(ta + 14, tb + 14, 2) == 0 &&
         std::memcmp(ta + 20, tb + 20, header - ipHeader - 20) == 0;
}

}  // namespace

TunWriter::TunWriter(TunAdapter& tun) : tun_(tun) {
  if (!tun.offloads()) return;
  held_.reserve(kMaxHeld);
  groups_.reserve(kMaxHeld);
}

TunWriter::Group* TunWriter::groupFor(std::span<const uint8_t> packet, size_t ipHeader) {
  size_t searched = 0;
  for (auto g = groups_.rbegin(); g != groups_.rend() && searched < kFlowsSearched; ++g) {
    if (!g->tcp) continue;
    ++searched;
    if (g->ipHeader == ipHeader && sameFlow(held_[g->first].packet.data(), packet.data(), ipHeader))
      return &*g;
  }
  return nullptr;
}

base::Status TunWriter::add(std::span<uint8_t> packet) {
  if (!tun_.offloads()) return tun_.write(packet);
  base::Status st;
  if (held_.size() == kMaxHeld) st = flush();
  auto index = static_cast<uint32_t>(held_.size());
  held_.push_back(Held{packet});
  auto ip = parseIp(packet);
  size_t tcp = ip && ip->protocol == kTcp ? tcpHeaderSize(packet, ip->headerSize) : 0;
  Group* g = tcp ? groupFor(packet, ip->headerSize) : nullptr;
  size_t header = tcp ? ip->headerSize + tcp : 0;
  if (!tcp || header == packet.size() || !mergeable(packet, *ip)) {
    if (g) g->open = false;  // a later packet of the flow must not pass this one
    groups_.push_back(Group{index, index, 1});
    return st;
  }
  size_t ipHeader = ip->headerSize, payload = packet.size() - header;
  uint32_t seq = load32(packet.data() + ipHeader + 4);
  bool push = packet[ipHeader + 13] & kTcpPsh;
  if (g && g->open && g->header == header && seq == g->nextSeq && payload <= g->segment &&
      g->count < kMaxMerged && header + g->payload + payload <= kMaxSegment &&
      sameHeaders(held_[g->first].packet.data(), packet.data(), g->count, ipHeader, header)) {
    held_[g->last].next = index;
    g->last = index;
    ++g->count;
    g->payload += payload;
    g->nextSeq += static_cast<uint32_t>(payload);
    g->open = !push && payload == g->segment;
    return st;
  }
  if (g) g->open = false;
  groups_.push_back(Group{index, index, 1, ipHeader, header, payload, payload,
                          seq + static_cast<uint32_t>(payload), !push, true});
  return st;
}

base::Status TunWriter::writeGroup(Group& g) {
  std::span<uint8_t> first = held_[g.first].packet;
  if (g.count == 1) return tun_.write(first);
  uint8_t* p = first.data();
  size_t total = g.header + g.payload;
  if (g.ipHeader == kIpv6Header) {
    store16(p + 4, static_cast<uint16_t>(total - kIpv6Header));
  } else {
    store16(p + 2, static_cast<uint16_t>(total));
    setIpv4Checksum(p, g.ipHeader);
  }
  p[g.ipHeader + 13] |= held_[g.last].packet[g.ipHeader + 13] & kTcpPsh;
  // The system finishes the checksum of each piece it cuts from the pseudo-header's sum.
  uint16_t partial = static_cast<uint16_t>(~checksumFold(pseudoHeaderSum(p, total - g.ipHeader)));
  std::memcpy(transportChecksumField(p, g.ipHeader), &partial, 2);
  std::span<const uint8_t> pieces[kMaxMerged];
  size_t n = 0;
  pieces[n++] = first;
  for (uint32_t i = g.first; i != g.last;) {
    i = held_[i].next;
    pieces[n++] = held_[i].packet.subspan(g.header);
  }
  Offload merged{g.ipHeader == kIpv6Header ? Offload::Segments::tcp6 : Offload::Segments::tcp4,
                 true, static_cast<uint16_t>(g.segment), static_cast<uint16_t>(g.ipHeader), 16};
  return tun_.writeMerged(std::span(pieces, n), merged);
}

base::Status TunWriter::flush() {
  base::Status result;
  for (Group& g : groups_) {
    if (auto st = writeGroup(g); !st && result) result = st;
  }
  held_.clear();
  groups_.clear();
  return result;
}

}  // namespace platform
