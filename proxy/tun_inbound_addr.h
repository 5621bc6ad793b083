// Addresses between lwIP's form and ours, for the TUN inbound's files.
#pragma once

#include <cstring>

#include "lwip/ip_addr.h"
#include "platform/net/ip.h"

namespace proxy {

// Copies the address bytes as they stand, 16 for IPv6 or 4 for IPv4, in network order with no byte
// swapping; the type tag decides which.
inline platform::Addr fromLwip(const ip_addr_t& a) {
  platform::Addr out;
  out.v6 = IP_IS_V6_VAL(a);
  if (out.v6)
    std::memcpy(out.bytes.data(), ip_2_ip6(&a)->addr, 16);
  else
    std::memcpy(out.bytes.data(), &ip_2_ip4(&a)->addr, 4);
  return out;
}

inline ip_addr_t toLwip(const platform::Addr& a) {
  // Zero-initialised, so any fields the copy below does not reach stay zero.
  ip_addr_t out{};
  if (a.v6) {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&out)->addr, a.bytes.data(), 16);
  } else {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&out)->addr, a.bytes.data(), 4);
  }
  return out;
}

}  // namespace proxy
