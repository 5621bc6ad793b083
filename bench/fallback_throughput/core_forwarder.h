// The proxy core's outbound without the TUN inbound: every connection to a local listener is
// carried through the entry server to one destination, as the reference client's forwarder does,
// so the protocol paths of both compare on the same footing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "platform/tcp/tcp.h"
#include "proxy/destination.h"
#include "proxy/outbound.h"

namespace bench {

class CoreForwarder {
 public:
  CoreForwarder() = default;
  ~CoreForwarder();
  CoreForwarder(const CoreForwarder&) = delete;
  CoreForwarder& operator=(const CoreForwarder&) = delete;

  // Listens on 127.0.0.1 in the calling thread's namespace, on a port the system picks.
  // `destination` is written "tcp:host:port".
  base::Status start(std::string_view fallbackDescription, std::string_view destination);
  uint16_t port() const { return listener_ ? listener_->port() : 0; }
  // Ends the listener and every connection, and waits for their threads.
  void stop();

 private:
  void carry(std::shared_ptr<base::Stream> local);

  std::optional<proxy::Outbound> outbound_;
  proxy::Destination destination_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> flows_;
  std::vector<std::shared_ptr<base::Stream>> open_;
};

}  // namespace bench
