// In-memory stand-ins for the connections under VLESS, for tests: a pipe of two connected
// streams, and a TLS session over one whose records are plain (type, version, length, data) so
// a test can read and write the wire as a server would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/stream.h"
#include "proxy/secure_stream.h"

namespace proxy::testing {

// Two streams, each reading what the other writes.
std::pair<std::unique_ptr<base::Stream>, std::unique_ptr<base::Stream>> memoryPipe();

// Reads `stream` until it ends.
std::vector<uint8_t> readAll(base::Stream& stream);
// Reads exactly `size` bytes, fewer only at the end of the stream.
std::vector<uint8_t> readExactly(base::Stream& stream, size_t size);

// A record: 17 03 03, the length (2 bytes), the plaintext.
std::vector<uint8_t> fakeRecord(std::span<const uint8_t> plaintext);

class FakeSecureStream : public SecureStream {
 public:
  // Hands out at most `maxRead` bytes of a record per read, so plaintext can be left behind.
  explicit FakeSecureStream(std::unique_ptr<base::Stream> transport, size_t maxRead = 1 << 20);

  base::Result<size_t> read(std::span<uint8_t> buf) override;
  base::Status write(std::span<const uint8_t> data) override;
  void shutdownWrite() override { transport_->shutdownWrite(); }
  void close() override { transport_->close(); }
  base::Stream& transport() override { return *transport_; }
  std::vector<uint8_t> detachReader() override;

  // Records written so far (the writer's thread).
  size_t recordsWritten() const { return recordsWritten_; }

 private:
  std::unique_ptr<base::Stream> transport_;
  size_t maxRead_;
  std::vector<uint8_t> raw_;        // read from the transport, not yet taken apart
  std::vector<uint8_t> plaintext_;  // of the current record, not yet handed out
  size_t recordsWritten_ = 0;
  bool detached_ = false;
};

}  // namespace proxy::testing
