// A TLS 1.3 session after its handshake: application data both ways over the records, for one
// reader thread and one writer thread at a time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "proxy/secure_stream.h"
#include "proxy/tls13_handshake.h"
#include "proxy/tls13_messages.h"

namespace proxy::tls13 {

class Session final : public SecureStream {
 public:
  Session(std::unique_ptr<base::Stream> transport, Established established);

  // Plaintext as the server sent it. Empty records and the server's tickets are skipped and a
  // KeyUpdate is applied; close_notify is the end of the stream (0), any other alert an error.
  base::Result<size_t> read(std::span<uint8_t> buf) override;
  // In records of up to 16 KiB; a KeyUpdate the server asked for goes out first.
  base::Status write(std::span<const uint8_t> data) override;
  // Sends close_notify and half-closes the connection.
  void shutdownWrite() override;
  void close() override;

  base::Stream& transport() override { return *transport_; }
  std::vector<uint8_t> detachReader() override;

 private:
  base::Status readRecord();
  base::Status handlePostHandshake(ByteView fragment);
  base::Status answerKeyUpdate(Bytes& out);

  std::unique_ptr<base::Stream> transport_;

  // The reader's own: no other thread touches these.
  RecordReader reader_;
  RecordProtection readProtection_;
  HandshakeAssembler postHandshake_;
  std::span<uint8_t> plaintext_;  // decrypted, not yet read; inside the reader's current record
  bool readEnded_ = false;
  bool detached_ = false;

  // The writer's own.
  RecordProtection writeProtection_;
  Bytes out_;
  bool writeShut_ = false;

  // Set by the reader when the server asks for a KeyUpdate, answered by the writer's next write:
  // after Vision's uplink went direct there is no next write, and no answer may go out then.
  std::atomic<bool> keyUpdateAsked_{false};
};

}  // namespace proxy::tls13
