// A TUN adapter: Wintun on Windows, /dev/net/tun on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace platform {

// An interface's identifier on both systems: the LUID on Windows, the ifindex on Linux.
using Luid = uint64_t;

class TunAdapter {
 public:
  virtual ~TunAdapter() = default;
  virtual Luid luid() const = 0;
  virtual std::string name() const = 0;
  virtual int mtu() const = 0;
  // Closes the session and removes the adapter. Idempotent.
  virtual void close() = 0;
  // The packet I/O is the WireGuard device's concern and is declared with it.
};

inline constexpr int kDefaultMtu = 1420;
inline constexpr uint32_t kWintunRingCapacity = 0x800000;

// Creates the adapter `name` ("WireGuard" tunnel type on Windows, no requested GUID);
// mtu <= 0 means kDefaultMtu.
base::Result<std::unique_ptr<TunAdapter>> createTun(std::string_view name, int mtu);

}  // namespace platform
