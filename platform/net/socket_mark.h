// Every socket of the service carries this mark on Linux, so the kill switch can let the
// service's own traffic (the tunnel's UDP, the fallback's TCP) pass.
#pragma once

#include <cstdint>

namespace platform {
inline constexpr uint32_t kServiceSocketMark = 0x766c7472;  // "vltr"
}  // namespace platform
