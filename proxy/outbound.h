// The VLESS outbound: every flow gets a VLESS connection of its own to the entry server, on the
// plain path a REALITY session over TCP, on the alternative path an XHTTP request on a shared
// HTTP/2 connection inside REALITY.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/stream.h"
#include "platform/net/ip.h"
#include "proxy/core_config.h"
#include "proxy/destination.h"
#include "proxy/reality_handshake.h"
#include "proxy/udp_session.h"
#include "proxy/vless_header.h"
#include "proxy/xhttp_client.h"
#include "proxy/xudp.h"

namespace proxy {

using Connector = std::function<base::Result<std::unique_ptr<base::Stream>>(
    const platform::Endpoint& to, std::chrono::milliseconds timeout)>;

struct OutboundDeps {
  Connector connect;           // a TCP connection the kill switch lets through
  RealityEnvironment reality;  // its stop token ends handshakes under way
};

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};

class Outbound {
 public:
  // Checks what the configuration leaves open: an IP literal as the address, a port, a user id.
  static base::Result<Outbound> create(const VlessOutbound& config, OutboundDeps deps);

  base::Result<std::unique_ptr<base::Stream>> openTcp(const Destination& destination) const;
  // For the UDP of one local source (XUDP) or one source and destination (command 2).
  base::Result<std::unique_ptr<UdpSession>> openUdp(const Destination& first,
                                                    const GlobalId& id) const;
  // A REALITY handshake with the entry server, closed at once: proves the server is the one the
  // key names before any flow depends on it.
  // On the alternative path the HTTP/2 connection stays for the flows.
  base::Status check() const;
  Flow flow() const { return config_.user.flow; }
  // Ends the connections kept for later flows.
  void close() const;

 private:
  Outbound(VlessOutbound config, OutboundDeps deps, platform::Endpoint server, UserId user);

  // TCP to the entry server and the REALITY handshake on it.
  base::Result<std::unique_ptr<base::Stream>> connect() const;
  // What one VLESS connection runs on: a REALITY session, or an XHTTP request.
  base::Result<std::unique_ptr<base::Stream>> carrier() const;

  VlessOutbound config_;
  OutboundDeps deps_;
  platform::Endpoint server_;
  UserId user_;
  std::shared_ptr<XhttpClient> xhttp_;  // the alternative path only
};

}  // namespace proxy
