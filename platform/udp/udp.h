// The device's UDP socket, for IPv4 and IPv6 at once, moving datagrams in batches.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "platform/net/ip.h"

namespace platform {

// Datagrams moved per system call.
inline constexpr size_t kUdpBatch = 64;

// Our address a peer's datagram arrived at. Answers leave from it, since a peer that wrote to
// one of our addresses expects the reply from that address, not from whichever the route picks.
struct LocalAddr {
  Addr addr;
  uint32_t ifindex = 0;  // the interface it arrived on
  bool known = false;    // unknown: the system picks the source
  bool operator==(const LocalAddr&) const = default;
};

// Both ends of a datagram's way.
struct Path {
  Endpoint peer;
  LocalAddr local;
  bool operator==(const Path&) const = default;
};

struct Datagram {
  uint8_t* data = nullptr;
  size_t size = 0;  // on receive: the capacity in, the length out
  Path path;
  // On receive: when not 0, `data` holds several datagrams of this size back to back from the
  // same path (the last may be shorter), as the system coalesced them.
  size_t segment = 0;
};

// The datagrams one received buffer holds: coalesced ones one by one, or the buffer itself.
template <typename Visit>
void forEachSegment(const Datagram& d, Visit&& visit) {
  size_t step = d.segment ? d.segment : d.size;
  for (size_t at = 0; at < d.size; at += step) visit(d.data + at, std::min(step, d.size - at));
}

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  virtual uint16_t port() const = 0;
  // Waits at most `wait` for the first datagram, then takes what is queued, up to out.size().
  // Buffers of 64 KiB let the system hand over coalesced datagrams. One receiving thread at a
  // time.
  virtual base::Result<size_t> receive(std::span<Datagram> out, std::chrono::milliseconds wait) = 0;
  // Sends the batch, runs of equal datagrams to one path in one system call where the system
  // segments them; safe from several threads. A datagram the system refuses is dropped; one whose
  // local address is gone leaves from the address the system picks.
  virtual base::Status send(std::span<const Datagram> batch) = 0;
};

// Binds `port` (0: the system picks one) on every address; on Linux the socket carries the
// service's socket mark.
base::Result<std::unique_ptr<UdpSocket>> openUdp(uint16_t port);

}  // namespace platform
