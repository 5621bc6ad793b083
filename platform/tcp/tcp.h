// TCP connections of the service as byte streams: the fallback channel's link to its entry
// server, and listeners for the local servers of tests and the lab.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/stream.h"
#include "platform/net/ip.h"

namespace platform {

// Connects within `timeout`. On Linux the socket carries the service's mark, so the kill switch
// lets it pass.
base::Result<std::unique_ptr<base::Stream>> connectTcp(const Endpoint& to,
                                                       std::chrono::milliseconds timeout);

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  virtual uint16_t port() const = 0;
  // Waits for the next connection; fails once close() was called.
  virtual base::Result<std::unique_ptr<base::Stream>> accept() = 0;
  // Wakes a waiting accept() and refuses later ones. Idempotent, from any thread.
  virtual void close() = 0;
};

// Listens on `at`; port 0 lets the system pick one.
base::Result<std::unique_ptr<TcpListener>> listenTcp(const Endpoint& at);

}  // namespace platform
