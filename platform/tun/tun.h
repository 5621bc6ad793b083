// A TUN adapter: Wintun on Windows, /dev/net/tun on Linux.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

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

  // Reads up to bufs.size() IP packets, waiting at most `wait` for the first; packet i lands in
  // bufs[i] and its length in sizes[i]. Returns the count, 0 when the wait ran out. One reader
  // thread at a time. Adapters without packet I/O (fakes of the engine's tests) refuse.
  virtual base::Result<size_t> read(std::span<const std::span<uint8_t>> bufs,
                                    std::span<size_t> sizes, std::chrono::milliseconds wait) {
    (void)bufs, (void)sizes, (void)wait;
    return base::fail("адаптер не передаёт пакеты");
  }
  // Writes one IP packet towards the system. One writer thread at a time.
  virtual base::Status write(std::span<const uint8_t> packet) {
    (void)packet;
    return base::fail("адаптер не передаёт пакеты");
  }
};

inline constexpr int kDefaultMtu = 1420;
inline constexpr uint32_t kWintunRingCapacity = 0x800000;

// Creates the adapter `name` ("WireGuard" tunnel type on Windows, no requested GUID) and brings
// it up; mtu <= 0 means kDefaultMtu.
base::Result<std::unique_ptr<TunAdapter>> createTun(std::string_view name, int mtu);

}  // namespace platform
