// A local UDP flow's way through the proxy: datagrams out to their destinations, replies back
// with their source.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "proxy/destination.h"

namespace proxy {

struct Datagram {
  Destination peer;  // where it goes, or where a reply came from
  std::vector<uint8_t> payload;
};

class UdpSession {
 public:
  virtual ~UdpSession() = default;
  // Sends one datagram. One the carriage cannot take is dropped, as UDP may drop any; this fails
  // only when the connection under it failed. One sending thread at a time.
  virtual base::Status send(const Destination& to, std::span<const uint8_t> payload) = 0;
  // Blocks until the next reply; nothing when the session ended. One receiving thread at a time.
  virtual base::Result<std::optional<Datagram>> receive() = 0;
  // Ends the session; a blocked receive returns. Callable from any thread.
  virtual void close() = 0;
};

}  // namespace proxy
