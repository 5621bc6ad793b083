// The TUN inbound: a userspace TCP/IP stack (lwIP) on a TUN adapter terminates every TCP and UDP
// flow the system sends into the adapter, whatever its destination, and hands them on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "platform/net/ip.h"
#include "platform/tun/tun.h"

namespace proxy {

// Who opened a TCP flow and where the system meant it to go.
struct FlowInfo {
  platform::Endpoint source;
  platform::Endpoint destination;
};

// A datagram the system sent, with the destination it was sent to.
struct TunDatagram {
  platform::Endpoint destination;
  std::vector<uint8_t> payload;
};

// The UDP traffic of one source address:port of the system, to any destinations (full cone).
// It ends when the handler closes it, after it was idle (no datagram either way) for the
// inbound's idle time, or when the inbound stops.
class TunUdpSession {
 public:
  virtual ~TunUdpSession() = default;
  virtual platform::Endpoint source() const = 0;
  // Blocks for the next datagram from the system; nothing once the session has ended.
  virtual std::optional<TunDatagram> receive() = 0;
  // Sends `payload` to the source, as coming from `from`. A datagram that does not fit (the
  // queue towards the adapter is full, or `from` is of the other address family) is dropped,
  // as a network would drop it.
  virtual void send(std::span<const uint8_t> payload, const platform::Endpoint& from) = 0;
  // Ends the session; a blocked receive returns. Idempotent.
  virtual void close() = 0;
};

// Receives the flows. Both calls come on the inbound's own thread and must return at once: run
// the flow on threads of your own.
class TunHandler {
 public:
  virtual ~TunHandler() = default;
  // `flow` is the accepted connection. Its close() after shutdownWrite() ends it with the data
  // delivered; without shutdownWrite() (or when `flow` is dropped unclosed) the system's side is
  // reset, which is how a flow the handler could not carry is refused.
  virtual void onTcp(std::unique_ptr<base::Stream> flow, FlowInfo info) = 0;
  // A new source began sending; its first datagram is already queued in `session`.
  virtual void onUdp(std::shared_ptr<TunUdpSession> session) = 0;
};

struct TunInboundOptions {
  std::chrono::milliseconds udpIdle = std::chrono::seconds(60);
};

class TunStack {
 public:
  virtual ~TunStack() = default;
  // Resets every TCP flow, ends every UDP session and stops the threads. Idempotent; the
  // destructor does it too.
  virtual void stop() = 0;
};

// Starts the inbound on `tun`; `tun` and `handler` must outlive it. lwIP keeps its state in the
// process, so one inbound runs at a time: starting a second one while another runs fails.
base::Result<std::unique_ptr<TunStack>> startTunInbound(platform::TunAdapter& tun,
                                                        TunHandler& handler,
                                                        TunInboundOptions options = {});

}  // namespace proxy
