// The client's way into a REALITY server: a Chrome-shaped hello carrying the sealed token, the
// TLS 1.3 handshake, and the check that the server (not the site it imitates) answered.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <stop_token>

#include "base/clock.h"
#include "base/stream.h"
#include "proxy/core_config.h"
#include "proxy/secure_stream.h"
#include "proxy/tls13_crypto.h"

namespace proxy {

// The release of the reference client this one announces in its token (a build setting:
// servers may refuse releases under a minimum).
inline constexpr std::array<uint8_t, 3> kRealityClientVersion = {VELTRANO_REALITY_VERSION};

struct RealityEnvironment {
  const base::Clock* clock = &base::systemClock();  // the token's time
  tls13::Random random = tls13::systemRandom;       // the hello and every key
  std::array<uint8_t, 3> clientVersion = kRealityClientVersion;
  // A server that stalls is given up on after this long, or at once when `stop` is requested.
  std::chrono::milliseconds timeout{15'000};
  std::stop_token stop;
};

inline constexpr const char* kRealityTimedOut = "REALITY: сервер не завершил рукопожатие вовремя";
inline constexpr const char* kRealityStopped = "REALITY: рукопожатие прервано";

// Runs the handshake on `tcp` and gives the session on it. When the real site answered, fails
// with reality::kNotAuthenticated, after telling the site bad_certificate as a browser would;
// on any failure the connection is closed.
base::Result<std::unique_ptr<SecureStream>> realityHandshake(
    std::unique_ptr<base::Stream> tcp, const Reality& reality,
    const RealityEnvironment& environment = {});

}  // namespace proxy
