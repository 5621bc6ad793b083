// The ClientHello as Chrome sends it: GREASE, a fresh extension order per connection, ECH
// GREASE, the hybrid post-quantum key share before the plain X25519 one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "proxy/tls13_crypto.h"
#include "proxy/tls13_key_share.h"

namespace proxy::chrome {

inline constexpr size_t kRandomSize = 32;
inline constexpr size_t kSessionIdSize = 32;
// Where the session ID sits in the handshake message: type (1), length (3), version (2), random
// (32), then its length byte.
inline constexpr size_t kSessionIdOffset = 39;
inline constexpr size_t kExtensionCount = 16;  // besides the two GREASE extensions

// Everything random in one hello, drawn once per connection: a retried hello after a
// HelloRetryRequest reuses it, as the protocol asks.
struct HelloShape {
  std::array<uint8_t, kRandomSize> random{};
  uint16_t greaseSuite = 0;
  uint16_t greaseGroup = 0;  // in supported_groups and key_share alike
  uint16_t greaseFirstExtension = 0;
  uint16_t greaseLastExtension = 0;
  uint16_t greaseVersion = 0;
  std::array<uint16_t, kExtensionCount> order{};
  uint8_t echConfigId = 0;
  tls13::X25519Public echEnc{};
  tls13::Bytes echPayload;  // 144, 176, 208 or 240 bytes
};

base::Result<HelloShape> drawHelloShape(const tls13::Random& random);

struct HelloContent {
  std::string_view serverName;  // no server_name extension when empty or an IP literal
  std::array<uint8_t, kSessionIdSize> sessionId{};
  // The real shares in order; the GREASE share goes before them in a first hello.
  std::span<const tls13::KeyShareEntry> keyShares;
  bool retry = false;      // a second hello: no GREASE share
  tls13::ByteView cookie;  // a HelloRetryRequest's cookie, sent back in a second hello
};

// The handshake message (type, length, body), without the record header.
tls13::Bytes buildClientHello(const HelloShape& shape, const HelloContent& content);

}  // namespace proxy::chrome
