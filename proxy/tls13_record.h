// TLS 1.3 records (RFC 8446 §5): framing on the connection and their protection.
#pragma once

#include <cstdint>
#include <span>

#include "base/stream.h"
#include "proxy/tls13_crypto.h"
#include "proxy/tls13_key_schedule.h"

namespace proxy::tls13 {

enum class ContentType : uint8_t {
  changeCipherSpec = 20,
  alert = 21,
  handshake = 22,
  applicationData = 23,
};

inline constexpr size_t kRecordHeaderSize = 5;
inline constexpr size_t kMaxPlaintext = 16384;
// A protected record's body: content, its type byte, padding and the tag stay within this.
inline constexpr size_t kMaxCiphertext = kMaxPlaintext + 256;

// The error for an alert record's content (level, description) from the server.
base::Error alertError(ByteView alert);

// Appends an unprotected record (the ClientHello, our ChangeCipherSpec).
void appendPlainRecord(ContentType type, uint16_t version, ByteView content, Bytes& out);

// One direction's record protection: the AEAD under the current traffic secret and the record
// sequence number, both renewed by a KeyUpdate.
class RecordProtection {
 public:
  static base::Result<RecordProtection> create(const Suite& suite, ByteView trafficSecret);

  // Appends one protected record of at most kMaxPlaintext bytes of `content`, followed inside
  // the encryption by `padding` zeros (a server's choice; this client sends none).
  base::Status seal(ContentType type, ByteView content, Bytes& out, size_t padding = 0);
  struct Opened {
    ContentType type;
    std::span<uint8_t> content;
  };
  // Opens a whole record (header included) in place and strips its zero padding.
  base::Result<Opened> open(std::span<uint8_t> record);
  // Moves to the next traffic secret and restarts the sequence numbers.
  base::Status update();

 private:
  RecordProtection(const Suite& suite, Secret secret, Secret iv, Aead aead)
      : suite_(suite), secret_(std::move(secret)), iv_(std::move(iv)), aead_(std::move(aead)) {}
  std::array<uint8_t, kAeadNonceSize> nonce() const;

  Suite suite_;
  Secret secret_;
  Secret iv_;
  Aead aead_;
  uint64_t sequence_ = 0;
};

// Cuts the bytes of a connection into records. The current record stays in place until it is
// consumed, so its (decrypted) content can be handed out without a copy.
class RecordReader {
 public:
  explicit RecordReader(base::Stream& transport) : transport_(&transport) {}

  // The next whole record, header included, reading from the connection as needed. Empty at the
  // connection's end between records; an error when it ends inside one or a header is malformed.
  base::Result<std::span<uint8_t>> next();
  // Drops the record `next` gave.
  void consume();
  // The bytes read from the connection past the current record, taken out of the reader.
  Bytes takeReadAhead();

 private:
  base::Status fill(size_t wanted);

  base::Stream* transport_;
  Bytes buffer_;
  size_t start_ = 0;    // where the current record begins
  size_t end_ = 0;      // bytes of buffer_ filled
  size_t current_ = 0;  // size of the record `next` returned, 0 when none
};

}  // namespace proxy::tls13
