// IP addresses, prefixes and UDP endpoints in the forms the configuration text uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wg {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  size_t size() const { return v6 ? 16 : 4; }
  bool operator==(const IpAddress&) const = default;
};

struct Prefix {
  IpAddress addr;
  uint8_t bits = 0;
  bool operator==(const Prefix&) const = default;
};

struct Endpoint {
  IpAddress addr;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

std::optional<IpAddress> parseIp(std::string_view s);
// The canonical text: dotted IPv4, or IPv6 in its shortest form (RFC 5952).
std::string formatIp(const IpAddress& a);
// "addr/bits" with the host bits cleared.
std::optional<Prefix> parsePrefix(std::string_view s);
std::string formatPrefix(const Prefix& p);
// "1.2.3.4:51820" or "[2001:db8::1]:51820".
std::optional<Endpoint> parseEndpoint(std::string_view s);
std::string formatEndpoint(const Endpoint& e);
// An IPv4-mapped IPv6 address as plain IPv4; anything else unchanged.
IpAddress unmapped(const IpAddress& a);

}  // namespace wg
