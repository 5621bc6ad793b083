// A reliable, ordered byte stream: a TCP connection, a TLS session over one, a VLESS connection,
// a flow of the TUN inbound. Every layer of the proxy core reads and writes through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace base {

class Stream {
 public:
  virtual ~Stream() = default;
  // Blocks until at least one byte arrived; returns how many landed in `buf`, 0 at the end of the
  // stream. One reader thread at a time.
  virtual base::Result<size_t> read(std::span<uint8_t> buf) = 0;
  // Blocks until all of `data` was handed on. One writer thread at a time, which may run beside
  // the reader.
  virtual base::Status write(std::span<const uint8_t> data) = 0;
  // Ends the sending direction (TCP half-close); reading goes on.
  virtual void shutdownWrite() = 0;
  // Ends both directions at once; a read or write blocked in another thread returns. Idempotent,
  // callable from any thread.
  virtual void close() = 0;
};

}  // namespace base
