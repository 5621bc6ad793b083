// Bringing up the tunnel a saved state asks for.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "service/state.h"
#include "tunnel/api.h"

namespace service {

// The fallback channel while the state's fallback window is open (falling back to the WireGuard
// tunnel when that fails), otherwise the WireGuard tunnel.
base::Status connect(tunnel::Api& engine, const State& state, base::TimePoint now);

// The fallback description for upFallback: with fallbackAlt set and a non-null "alt" member, the
// description with "use_alt": true added (members in ascending key order); otherwise unchanged.
std::string fallbackConfig(const State& state);

// Time of the first positive "last_handshake_time_sec=" line of the statistics text; the zero
// time when there is none.
base::TimePoint lastHandshake(std::string_view stats);

}  // namespace service
