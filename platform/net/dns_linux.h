// DNS servers of the tunnel: through systemd-resolved when it runs, otherwise written into
// /etc/resolv.conf after a backup that restore() puts back.
#pragma once

#include <mutex>
#include <vector>

#include "base/error.h"
#include "platform/net/ip.h"
#include "platform/tun/tun.h"

namespace platform {

class Dns {
 public:
  base::Status set(Luid luid, const std::vector<Addr>& servers);
  void restore(Luid luid);

 private:
  std::mutex mu_;
  bool viaResolved_ = false;
};

}  // namespace platform
