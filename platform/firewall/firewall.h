// The kill switch: a packet filter that lets only the tunnel, the service's own traffic, loopback
// and the configured DNS servers through.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/net/ip.h"
#include "platform/tun/tun.h"

namespace platform {

class Firewall {
 public:
  virtual ~Firewall() = default;
  // Installs the rules for the tunnel adapter; fails while they are already installed. An empty
  // `dns` leaves DNS unrestricted beyond the other rules.
  virtual base::Status enable(Luid tunnel, const std::vector<Addr>& dns) = 0;
  virtual void disable() = 0;
};

std::unique_ptr<Firewall> createFirewall();

}  // namespace platform
