// Tests that run the product against its constant paths (/run/veltrano.sock, /var/lib/veltrano,
// /etc/resolv.conf) do it inside a private mount namespace that the test main sets up as root.
#pragma once

#include <string>

namespace tests {

// True when the process runs in its own mount namespace with fresh tmpfs on /run and /var/lib
// and a private /etc/resolv.conf. False without root (such tests skip, saying why).
bool privateRoot();

// Called once by the test main before any thread starts.
void enterPrivateRoot();

inline constexpr const char* kNeedsRoot =
    "SKIPPED: needs root (mount and network namespaces); CI runs it as root";

}  // namespace tests
