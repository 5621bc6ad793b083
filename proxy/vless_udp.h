// UDP with VLESS command 2: one destination per connection, each datagram behind its length,
// replies without their source (it is the destination's, or another's that reached the
// server's socket).
#pragma once

#include <memory>

#include "base/stream.h"
#include "proxy/read_buffer.h"
#include "proxy/udp_session.h"

namespace proxy {

// The server cuts larger ones; none of 0 bytes go, the server would drop them.
inline constexpr size_t kCommand2MaxDatagram = 8190;

class Command2Session : public UdpSession {
 public:
  Command2Session(std::unique_ptr<base::Stream> vless, Destination destination);

  // Datagrams to any other destination than the session's are dropped.
  base::Status send(const Destination& to, std::span<const uint8_t> payload) override;
  // Replies come as from the session's destination.
  base::Result<std::optional<Datagram>> receive() override;
  void close() override { vless_->close(); }

 private:
  std::unique_ptr<base::Stream> vless_;
  Destination destination_;
  ReadBuffer in_;
};

}  // namespace proxy
