// The nftables table of the Linux kill switch; the service's systemd unit removes it too.
#pragma once

namespace platform {

inline constexpr const char* kNftTable = "inet veltrano";

}  // namespace platform
