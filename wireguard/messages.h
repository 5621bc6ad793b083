// The wire layout of the four message kinds; fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wg {

// These values are what storeLe32 writes into the first four bytes of each message.
inline constexpr uint32_t kTypeInitiation = 1;
inline constexpr uint32_t kTypeResponse = 2;
inline constexpr uint32_t kTypeCookie = 3;
inline constexpr uint32_t kTypeTransport = 4;

namespace initiation {
// Field widths follow from the gaps. The ephemeral key is 32 bytes, the sealed static key is 48
// (32 plus the AEAD tag), the sealed timestamp is 28 (12 plus the tag), and each MAC is 16.
inline constexpr size_t kSender = 4, kEphemeral = 8, kStatic = 40, kTimestamp = 88, kMac1 = 116,
                        kMac2 = 132, kSize = 148;
}
namespace response {
inline constexpr size_t kSender = 4, kReceiver = 8, kEphemeral = 12, kEmpty = 44, kMac1 = 60,
                        kMac2 = 76, kSize = 92;
}
namespace cookie {
// The nonce takes 24 bytes (8 to 32), and the sealed cookie fills the last 32 bytes.
inline constexpr size_t kReceiver = 4, kNonce = 8, kCookie = 32, kSize = 64;
}
namespace transport {
// The smallest transport message is the 16-byte header plus one tag, which means an empty payload.
inline constexpr size_t kReceiver = 4, kCounter = 8, kHeader = 16, kMinSize = 32;
}

// Byte 0 is least significant, so the result does not depend on the host's byte order.
inline uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t loadLe64(const uint8_t* p) {
  return uint64_t(loadLe32(p)) | uint64_t(loadLe32(p + 4)) << 32;
}
inline void storeLe64(uint8_t* p, uint64_t v) {
  storeLe32(p, static_cast<uint32_t>(v));
  storeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace wg
