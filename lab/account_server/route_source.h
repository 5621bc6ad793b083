// Which local address this machine's routes would send a packet to `ipv4` from: the emulator runs
// beside the app, so it judges "through the tunnel" by the path to the operator's real address.
#pragma once

#include <optional>
#include <string>

namespace lab {

// Nothing when the address is not IPv4 or no route leads there. Sends nothing.
std::optional<std::string> routeSource(const std::string& ipv4);

}  // namespace lab
