// The device's UDP socket, for IPv4 and IPv6 at once, moving datagrams in batches.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "platform/net/ip.h"

namespace platform {

// Datagrams moved per system call.
inline constexpr size_t kUdpBatch = 64;

struct Datagram {
  uint8_t* data = nullptr;
  size_t size = 0;  // on receive: the capacity in, the length out
  Endpoint peer;
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  virtual uint16_t port() const = 0;
  // Waits at most `wait` for the first datagram, then takes what is queued, up to out.size().
  // One receiving thread at a time.
  virtual base::Result<size_t> receive(std::span<Datagram> out, std::chrono::milliseconds wait) = 0;
  // Sends the batch; safe from several threads. A datagram the system refuses is dropped.
  virtual base::Status send(std::span<const Datagram> batch) = 0;
};

// Binds `port` (0: the system picks one) on every address; on Linux the socket carries the
// service's socket mark.
base::Result<std::unique_ptr<UdpSocket>> openUdp(uint16_t port);

}  // namespace platform
