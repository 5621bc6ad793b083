// The system's addresses, routes, interface rows and DNS settings: IP Helper on Windows,
// rtnetlink on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/net/ip.h"
#include "platform/tun/tun.h"

namespace platform {

struct Route {
  Luid luid = 0;
  Prefix dest;
  Addr hop;  // the unspecified address of the family for an on-link route
  uint32_t metric = 0;
};

// The IPv4 row of an interface. Linux has no interface metric: it reads as 0 there.
struct IfaceRow {
  bool connected = false;
  bool autoMetric = false;
  uint32_t metric = 0;
  int mtu = 0;
};

class Net {
 public:
  virtual ~Net() = default;
  // Makes `addrs` the adapter's complete set of IPv4 unicast addresses.
  virtual base::Status setAddresses(Luid luid, const std::vector<Prefix>& addrs) = 0;
  virtual base::Status addRoute(const Route& route) = 0;
  // Whether the route (interface, destination, next hop) exists.
  virtual base::Result<bool> hasRoute(Luid luid, const Prefix& dest, const Addr& hop) = 0;
  virtual base::Status deleteRoute(Luid luid, const Prefix& dest, const Addr& hop) = 0;
  // The IPv4 route table in the system's order.
  virtual base::Result<std::vector<Route>> routes4() = 0;
  virtual base::Result<IfaceRow> ifaceRow(Luid luid) = 0;
  virtual base::Status setIfaceRow(Luid luid, const IfaceRow& row) = 0;
  // The adapter's DNS servers, with no search domains.
  virtual base::Status setDns(Luid luid, const std::vector<Addr>& servers) = 0;
  // Undoes setDns where the setting outlives the adapter (a rewritten resolv.conf).
  virtual void restoreDns(Luid luid) = 0;
  virtual base::Result<Luid> luidFromGuid(std::string_view guid) = 0;
};

// The backend of this system.
std::unique_ptr<Net> createNet();

// The addresses of a host name for UDP, in the resolver's order.
base::Result<std::vector<Addr>> resolveHost(std::string_view host);

}  // namespace platform
