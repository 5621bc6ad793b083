// The VLESS outbound's connections: one per TCP flow, one per UDP session, over a connection to
// the entry server (a REALITY session for Vision, any stream without a flow).
#pragma once

#include <memory>

#include "base/stream.h"
#include "proxy/core_config.h"
#include "proxy/destination.h"
#include "proxy/udp_session.h"
#include "proxy/vision_frame.h"
#include "proxy/vless_header.h"
#include "proxy/xudp.h"

namespace proxy {

inline constexpr const char* kVisionNeedsTls =
    "Vision работает только прямо поверх REALITY: соединение под ним не TLS";

// A TCP flow to `destination` over `conn`. The request goes with the first data (or alone, for
// Vision with one empty padded frame, when no data comes for a while); reads begin after the
// server's response. With the Vision flow `conn` must be a SecureStream.
base::Result<std::unique_ptr<base::Stream>> openTcp(std::unique_ptr<base::Stream> conn,
                                                    const UserId& user, Flow flow,
                                                    const Destination& destination,
                                                    Random random = systemRandom());

inline constexpr const char* kUdp443Refused =
    "UDP на порт 443 через Vision не пропускается: браузер перейдёт на TCP";

enum class UdpCarriage { refused, command2, xudp };

// How a local UDP flow goes, by the port of its first datagram: under Vision as XUDP, port 443
// refused; without a flow command 2 for ports 53 and 443, XUDP for the rest. A refused flow is
// best dropped before dialing.
UdpCarriage udpCarriage(Flow flow, uint16_t port);

// A UDP session for one local source (XUDP, `id` from xudpGlobalId) or one source and destination
// (command 2), whose first datagram goes to `first`. The request goes with that datagram.
base::Result<std::unique_ptr<UdpSession>> openUdp(std::unique_ptr<base::Stream> conn,
                                                  const UserId& user, Flow flow,
                                                  const Destination& first, const GlobalId& id,
                                                  Random random = systemRandom());

}  // namespace proxy
