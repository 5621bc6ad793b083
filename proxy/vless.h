// The VLESS outbound's connections: one per TCP flow, one per UDP session, over a connection to
// the entry server (a REALITY session for Vision, any stream without a flow).
#pragma once

#include <memory>

#include "base/stream.h"
#include "proxy/core_config.h"
#include "proxy/destination.h"
#include "proxy/vision_frame.h"
#include "proxy/vless_header.h"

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

}  // namespace proxy
