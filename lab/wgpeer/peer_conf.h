// wgpeer's reading of a configuration file: the device settings text and the adapter's
// addresses and MTU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/net/ip.h"

namespace lab {

struct PeerSetup {
  std::string uapi;
  std::vector<platform::Prefix> addresses;
  int mtu = 0;
};

// Like the tunnel's configuration, plus ListenPort in the interface section; the peer's
// endpoint is optional (learnt from the first handshake) and keep-alive is off unless given.
base::Result<PeerSetup> peerSetup(std::string_view confText);

}  // namespace lab
