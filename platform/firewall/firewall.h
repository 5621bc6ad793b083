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
  // Installs the rules for the tunnel adapter. Rules already in place (also ones an earlier run
  // of the service left behind) are replaced in the same step, so no packet slips through in
  // between; a failure leaves them as they were. An empty `dns` leaves DNS unrestricted beyond
  // the other rules.
  virtual base::Status enable(Luid tunnel, const std::vector<Addr>& dns) = 0;
  // Removes the rules, also ones an earlier run left behind.
  virtual void disable() = 0;
};

std::unique_ptr<Firewall> createFirewall();

}  // namespace platform
