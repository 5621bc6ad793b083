// IP addresses, prefixes and endpoints, shared by the engine, the device and the network backends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// An IPv4 or IPv6 address without zone; IPv4 keeps its four bytes at the front.
struct Addr {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};

  static Addr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Addr{false, {a, b, c, d}}; }
  bool isV4() const { return !v6; }
  int bits() const { return v6 ? 128 : 32; }
  bool isUnspecified() const;
  // An IPv4-mapped IPv6 address as plain IPv4; any other address unchanged.
  Addr unmapped() const;
  // Dotted quad, or the RFC 5952 form of IPv6.
  std::string text() const;
  bool operator==(const Addr&) const = default;
};

// An address with a prefix length.
struct Prefix {
  Addr addr;
  int bits = 0;

  // The same prefix with the host bits beyond `bits` cleared.
  Prefix network() const;
  bool isDefault() const { return bits == 0; }
  std::string text() const;
  bool operator==(const Prefix&) const = default;
};

// An address and a port: "1.2.3.4:51820", or "[2001:db8::1]:51820" with IPv6.
struct Endpoint {
  Addr addr;
  uint16_t port = 0;

  std::string text() const;
  bool operator==(const Endpoint&) const = default;
};

// The zero address of a family, the next hop of an on-link route.
inline Addr unspecified(bool v6) {
  return Addr{v6, {}};
}

// Reads a dotted quad or an IPv6 address (an IPv4 tail allowed); zones are refused.
base::Result<Addr> parseAddr(std::string_view text);
// Reads "address/length"; the host bits stay.
base::Result<Prefix> parsePrefix(std::string_view text);
// Reads "address:port" with brackets around IPv6; an IPv4-mapped address comes back as IPv4.
base::Result<Endpoint> parseEndpoint(std::string_view text);

}  // namespace platform
