// Where a proxied flow goes: its network, a host (IP literal or name) and a port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace proxy {

enum class Network { tcp, udp };

struct Destination {
  Network network = Network::tcp;
  std::string host;  // an IP literal without brackets, or a domain name
  uint16_t port = 0;

  // "tcp:1.2.3.4:80", "udp:[2001:db8::1]:53", "tcp:example.com:443".
  std::string text() const;
  bool operator==(const Destination&) const = default;
};

// Reads the form text() writes. IPv6 hosts need their brackets; port 0 is refused.
base::Result<Destination> parseDestination(std::string_view text);

}  // namespace proxy
