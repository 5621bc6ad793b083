// A TUN adapter: Wintun on Windows, /dev/net/tun on Linux.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/tun/offload.h"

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

  // Whether the adapter hands over large segments in readSegments and takes merged packets.
  virtual bool offloads() const { return false; }
  // read(), except that an adapter with offloads may hand over a large TCP or UDP segment or a
  // packet whose checksum is unfinished; offloads[i] says how packet i is left.
  virtual base::Result<size_t> readSegments(std::span<const std::span<uint8_t>> bufs,
                                            std::span<size_t> sizes, std::span<Offload> offloads,
                                            std::chrono::milliseconds wait) {
    auto n = read(bufs, sizes, wait);
    if (n) std::fill_n(offloads.begin(), *n, Offload{});
    return n;
  }
  // Writes TCP packets of one flow as one: `pieces` are the first packet, its lengths set for the
  // whole and its checksum field holding the pseudo-header's sum, then the others' payloads; the
  // system cuts it again as `merged` says. Only adapters with offloads take it.
  virtual base::Status writeMerged(std::span<const std::span<const uint8_t>> pieces,
                                   const Offload& merged) {
    (void)pieces, (void)merged;
    return base::fail("адаптер не принимает склеенные пакеты");
  }
};

inline constexpr int kDefaultMtu = 1420;
inline constexpr uint32_t kWintunRingCapacity = 0x800000;

struct TunOptions {
  // <= 0 means kDefaultMtu.
  int mtu = 0;
  // Windows: the GUID Wintun gives the adapter it creates, its 16 bytes as they lie in memory
  // (adapterGuid makes one from the name); unset, Wintun chooses. Linux adapters have none.
  std::optional<std::array<uint8_t, 16>> guid;
  // Windows: take over the adapter of this name when one exists instead of creating another.
  // Linux always attaches to the TUN device of the name when it exists and is free.
  bool openExisting = false;
  // Linux: large TCP and UDP segments cross the adapter whole (readSegments, writeMerged), where
  // the kernel has the features.
  bool offloads = false;
};

// Opens the adapter `name` as `options` say ("WireGuard" tunnel type on Windows) and brings it
// up.
base::Result<std::unique_ptr<TunAdapter>> openTun(std::string_view name, const TunOptions& options);

// Creates the adapter `name` for the WireGuard device, which cuts and merges segments, with no
// requested GUID and brings it up; mtu <= 0 means kDefaultMtu.
inline base::Result<std::unique_ptr<TunAdapter>> createTun(std::string_view name, int mtu) {
  return openTun(name, TunOptions{.mtu = mtu, .offloads = true});
}

}  // namespace platform
