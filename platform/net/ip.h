// IP addresses and prefixes, shared by the engine and the network backends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace platform {

// An IPv4 or IPv6 address without zone; IPv4 keeps its four bytes at the front.
struct Addr {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};

  static Addr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Addr{false, {a, b, c, d}}; }
  bool isV4() const { return !v6; }
  int bits() const { return v6 ? 128 : 32; }
  bool isUnspecified() const;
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

// The zero address of a family, the next hop of an on-link route.
inline Addr unspecified(bool v6) {
  return Addr{v6, {}};
}

// Reads a dotted quad or an IPv6 address (an IPv4 tail allowed); zones are refused.
base::Result<Addr> parseAddr(std::string_view text);
// Reads "address/length"; the host bits stay.
base::Result<Prefix> parsePrefix(std::string_view text);

}  // namespace platform
