// The IP, TCP and UDP header fields that cutting and merging segments read and rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

inline constexpr uint8_t kTcp = 6, kUdp = 17;
inline constexpr size_t kIpv6Header = 40, kUdpHeader = 8;
inline constexpr uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpPsh = 0x08,
                         kTcpAck = 0x10, kTcpUrg = 0x20, kTcpCwr = 0x80;

inline uint16_t load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void store32(uint8_t* p, uint32_t v) {
  store16(p, static_cast<uint16_t>(v >> 16));
  store16(p + 2, static_cast<uint16_t>(v));
}

struct IpHeader {
  bool v6 = false;
  uint8_t protocol = 0;
  size_t headerSize = 0;
};

// The IP header of a packet that holds at least its header; IPv6 with extension headers is
// refused (its transport header is not where the segment expects it).
std::optional<IpHeader> parseIp(std::span<const uint8_t> packet);
// The TCP header's length at `at`, 0 when it does not fit the packet.
size_t tcpHeaderSize(std::span<const uint8_t> packet, size_t at);

// Recomputes the IPv4 header checksum of `ip`.
void setIpv4Checksum(uint8_t* ip, size_t headerSize);
// The running checksum sum of the pseudo-header for a transport segment of `transportSize`.
uint64_t pseudoHeaderSum(const uint8_t* ip, size_t transportSize);
// Where the TCP or UDP checksum of the packet at `ip` lies.
uint8_t* transportChecksumField(uint8_t* ip, size_t transport);
// Recomputes the TCP or UDP checksum of the packet of `size` bytes at `ip`, pseudo-header
// included.
void setTransportChecksum(uint8_t* ip, size_t transport, size_t size);
bool transportChecksumValid(const uint8_t* ip, size_t transport, size_t size);

}  // namespace platform
