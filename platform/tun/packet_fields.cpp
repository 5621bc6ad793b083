#include "platform/tun/packet_fields.h"

#include <cstring>

#include "platform/tun/offload.h"

namespace platform {

std::optional<IpHeader> parseIp(std::span<const uint8_t> packet) {
  if (packet.size() >= 20 && (packet[0] >> 4) == 4) {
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
  size_t size = size_t(packet[at + 12] >> 4) * 4;
  return size >= 20 && at + size <= packet.size() ? size : 0;
}

void setIpv4Checksum(uint8_t* ip, size_t headerSize) {
  ip[10] = ip[11] = 0;
  uint16_t sum = checksumFold(checksumAdd(ip, headerSize, 0));
  std::memcpy(ip + 10, &sum, 2);
}

void setTransportChecksum(uint8_t* ip, size_t transport, size_t size) {
  bool v6 = (ip[0] >> 4) == 6;
  uint8_t protocol = v6 ? ip[6] : ip[9];
  uint8_t* field = ip + transport + (protocol == kTcp ? 16 : 6);
  field[0] = field[1] = 0;
  uint8_t tail[4];
  store16(tail, protocol);
  store16(tail + 2, static_cast<uint16_t>(size - transport));
  uint64_t sum = v6 ? checksumAdd(ip + 8, 32, 0) : checksumAdd(ip + 12, 8, 0);
  sum = checksumAdd(tail, sizeof tail, sum);
  uint16_t check = checksumFold(checksumAdd(ip + transport, size - transport, sum));
  if (check == 0 && protocol == kUdp) check = 0xffff;  // 0 would mean "no checksum"
  std::memcpy(field, &check, 2);
}

}  // namespace platform
