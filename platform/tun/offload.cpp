/*
 * Computes Internet checksums and cuts one offloaded read into the packets it stands for. For a
 * single packet, SegmentCutter::start finishes a pending checksum. For a large segment, it checks
 * the segment against its offload and copies the headers into template_. Each next() call then
 * builds one piece just in front of its payload and restores lengths, IPv4 id, TCP sequence, flags
 * and checksums from that template.
 */
#include "platform/tun/offload.h"

#include <algorithm>
#include <cstring>

#include "platform/tun/packet_fields.h"

namespace platform {

uint64_t checksumAdd(const uint8_t* data, size_t size, uint64_t sum) {
  // Summed in the machine's byte order, eight bytes at a time with the carry added back: the
  // folded result, stored as it lies in memory, is the same in network order.
  while (size >= 8) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    sum += w;
    // This is the end-around carry: an unsigned wrap leaves sum below w, and the lost 2^64 is
    // added back as 1.
    sum += sum < w;
    data += 8;
    size -= 8;
  }
  if (size >= 4) {
    uint32_t w;
    std::memcpy(&w, data, 4);
    sum += w;
    sum += sum < w;
    data += 4;
    size -= 4;
  }
  if (size >= 2) {
    uint16_t w;
    std::memcpy(&w, data, 2);
    sum += w;
    sum += sum < w;
    data += 2;
    size -= 2;
  }
  if (size) {
    uint8_t last[2] = {data[0], 0};
    uint16_t w;
    std::memcpy(&w, last, 2);
    sum += w;
    sum += sum < w;
  }
  return sum;
}

// Folds the high bits into the low 16 until none remain, then complements. For example, 0x1fffe
// becomes 0xfffe + 1 = 0xffff, which complements to 0.
uint16_t checksumFold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool SegmentCutter::start(std::span<uint8_t> packet, const Offload& offload) {
  packet_ = packet;
  offload_ = offload;
  index_ = 0;
  at_ = 0;
  if (offload.segments == Offload::Segments::none) {
    if (!offload.checksumPending) return true;
    size_t field = size_t(offload.checksumStart) + offload.checksumOffset;
    if (field + 2 > packet.size()) return false;
    // The field already holds the pseudo-header's sum, so summing from checksumStart to the end
    // completes the checksum.
    uint16_t sum = checksumFold(checksumAdd(packet.data() + offload.checksumStart,
                                            packet.size() - offload.checksumStart, 0));
    std::memcpy(packet.data() + field, &sum, 2);
    return true;
  }
  auto ip = parseIp(packet);
  bool tcp = offload.segments != Offload::Segments::udp;
  if (!ip || ip->protocol != (tcp ? kTcp : kUdp) || offload.segmentSize == 0) return false;
  if ((offload.segments == Offload::Segments::tcp4 && ip->v6) ||
      (offload.segments == Offload::Segments::tcp6 && !ip->v6))
    return false;
  transport_ = ip->headerSize;
  size_t transportHeader = tcp ? tcpHeaderSize(packet, transport_) : kUdpHeader;
  header_ = transport_ + transportHeader;
  if (transportHeader == 0 || header_ > template_.size() || header_ > packet.size()) return false;
  std::memcpy(template_.data(), packet.data(), header_);
  at_ = header_;
  return true;
}

std::span<uint8_t> SegmentCutter::next() {
  if (offload_.segments == Offload::Segments::none) {
    if (index_++ > 0) return {};
    return packet_;
  }
  // A segment that has headers but no payload still yields one header-only piece at index 0.
  if (at_ >= packet_.size() && (index_ > 0 || packet_.empty())) return {};
  size_t len = std::min<size_t>(offload_.segmentSize, packet_.size() - at_);
  bool last = at_ + len >= packet_.size();
  // The piece starts header_ bytes before its payload and overwrites the tail of the previous
  // piece. The first piece sits at offset 0, where the original headers still lie.
  uint8_t* p = packet_.data() + (at_ - header_);
  if (index_ > 0) std::memcpy(p, template_.data(), header_);
  bool v6 = (p[0] >> 4) == 6;
  if (v6) {
    store16(p + 4, static_cast<uint16_t>(header_ - kIpv6Header + len));
  } else {
    store16(p + 2, static_cast<uint16_t>(header_ + len));
    // The IPv4 id is the original id plus the piece index.
    store16(p + 4, static_cast<uint16_t>(load16(template_.data() + 4) + index_));
    setIpv4Checksum(p, transport_);
  }
  uint8_t* t = p + transport_;
  if (offload_.segments == Offload::Segments::udp) {
    store16(t + 4, static_cast<uint16_t>(kUdpHeader + len));
  } else {
    // The sequence number moves on by segmentSize for each piece. With seq 1000 and a segment size
    // of 993, the pieces get 1000, 1993 and 2986.
    store32(t + 4, load32(template_.data() + transport_ + 4) +
                       static_cast<uint32_t>(index_ * offload_.segmentSize));
    // FIN and PSH belong to the last piece, CWR to the first.
    if (!last) t[13] &= static_cast<uint8_t>(~(kTcpFin | kTcpPsh));
    if (index_ > 0) t[13] &= static_cast<uint8_t>(~kTcpCwr);
  }
  setTransportChecksum(p, transport_, header_ + len);
  at_ += len;
  ++index_;
  return std::span(p, header_ + len);
}

}  // namespace platform
