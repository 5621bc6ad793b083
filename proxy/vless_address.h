// The address as VLESS and Mux.Cool write it: port first, then the type and the address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace proxy {

// An IP literal goes as IPv4 or IPv6 bytes, anything else as a name of 1 to 255 bytes.
base::Status appendAddress(std::vector<uint8_t>& out, std::string_view host, uint16_t port);

struct ReadAddress {
  std::string host;  // an IP literal, or the name as sent
  uint16_t port = 0;
  size_t size = 0;  // bytes taken from the input
};

// Reads one address from the front of `in`, which must hold all of it.
base::Result<ReadAddress> readAddress(std::span<const uint8_t> in);

}  // namespace proxy
