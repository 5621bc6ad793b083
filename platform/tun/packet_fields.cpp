/*
 * Parses and rewrites the IP and transport header fields that SegmentCutter needs, and computes
 * header and pseudo-header checksums through checksumAdd and checksumFold.
 */
#include "platform/tun/packet_fields.h"

#include <cstring>

#include "platform/tun/offload.h"

namespace platform {

std::optional<IpHeader> parseIp(std::span<const uint8_t> packet) {
  if (packet.size() >= 20 && (packet[0] >> 4) == 4) {
    // IHL counts 32-bit words, so 0x45 gives 5 * 4 = 20 bytes.
    size_t ihl = size_t(packet[0] & 15) * 4;
    if (ihl < 20 || ihl > packet.size()) return std::nullopt;
    return IpHeader{false, packet[9], ihl};
  }
  if (packet.size() >= kIpv6Header && (packet[0] >> 4) == 6) {
    if (packet[6] != kTcp && packet[6] != kUdp) return std::nullopt;
    return IpHeader{true, packet[6], kIpv6Header};
  }
  return std::nullopt;
}

size_t tcpHeaderSize(std::span<const uint8_t> packet, size_t at) {
  if (at + 20 > packet.size()) return 0;
  // The data offset is the high nibble of byte 12, counted in words, so 0x80 gives 32 bytes.
  size_t size = size_t(packet[at + 12] >> 4) * 4;
  return size >= 20 && at + size <= packet.size() ? size : 0;
}

void setIpv4Checksum(uint8_t* ip, size_t headerSize) {
  // The checksum field is zeroed first so that its old value is not summed.
  ip[10] = ip[11] = 0;
  uint16_t sum = checksumFold(checksumAdd(ip, headerSize, 0));
  std::memcpy(ip + 10, &sum, 2);
}

uint64_t pseudoHeaderSum(const uint8_t* ip, size_t transportSize) {
  bool v6 = (ip[0] >> 4) == 6;
  uint8_t tail[4];
  // The protocol byte sits in the low half of a big-endian 16-bit word, and the transport length
  // follows it.
  store16(tail, v6 ? ip[6] : ip[9]);
  store16(tail + 2, static_cast<uint16_t>(transportSize));
  // IPv6 addresses are the 32 bytes from offset 8, and IPv4 addresses are the 8 bytes from offset
  // 12.
  uint64_t sum = v6 ? checksumAdd(ip + 8, 32, 0) : checksumAdd(ip + 12, 8, 0);
  return checksumAdd(tail, sizeof tail, sum);
}

uint8_t* transportChecksumField(uint8_t* ip, size_t transport) {
  bool v6 = (ip[0] >> 4) == 6;
  // TCP keeps its checksum 16 bytes into its header, and UDP keeps it 6 bytes in.
  return ip + transport + ((v6 ? ip[6] : ip[9]) == kTcp ? 16 : 6);
}

void setTransportChecksum(uint8_t* ip, size_t transport, size_t size) {
  uint8_t* field = transportChecksumField(ip, transport);
  field[0] = field[1] = 0;
  uint16_t check = checksumFold(
      checksumAdd(ip + transport, size - transport, pseudoHeaderSum(ip, size - transport)));
  if (check == 0 && field - ip - transport == 6) check = 0xffff;  // UDP's 0 means "none"
  std::memcpy(field, &check, 2);
}

bool transportChecksumValid(const uint8_t* ip, size_t transport, size_t size) {
  return checksumFold(checksumAdd(ip + transport, size - transport,
                                  pseudoHeaderSum(ip, size - transport))) == 0;
}

}  // namespace platform
