// Reading the handshake messages a TLS 1.3 client receives, and putting them together from
// records (RFC 8446 §4).
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "proxy/tls13_crypto.h"

namespace proxy::tls13 {

enum class HandshakeType : uint8_t {
  clientHello = 1,
  serverHello = 2,
  newSessionTicket = 4,
  encryptedExtensions = 8,
  certificate = 11,
  certificateRequest = 13,
  certificateVerify = 15,
  finished = 20,
  keyUpdate = 24,
  messageHash = 254,
};

inline constexpr uint16_t kTls13 = 0x0304;
inline constexpr size_t kHandshakeHeaderSize = 4;

// Big-endian fields off the front of a byte string; a read past the end fails and leaves the
// reader empty, so a chain of reads needs one check at its end.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : rest_(bytes) {}
  bool u8(uint8_t& out);
  bool u16(uint16_t& out);
  bool u24(uint32_t& out);
  bool bytes(size_t count, ByteView& out);
  // A vector with a length prefix of 1, 2 or 3 bytes.
  bool vector(int prefixBytes, ByteView& out);
  bool empty() const { return rest_.empty(); }
  ByteView rest() const { return rest_; }

 private:
  bool fail();
  ByteView rest_;
};

// A ServerHello, or a HelloRetryRequest (the same message with a fixed random).
struct ServerHello {
  bool retryRequest = false;
  ByteView sessionId;
  uint16_t suite = 0;
  uint16_t version = 0;  // from supported_versions; 0 when absent (TLS 1.2 or older)
  uint16_t group = 0;    // from key_share
  ByteView keyShare;     // empty in a HelloRetryRequest
  ByteView cookie;       // HelloRetryRequest only
};
base::Result<ServerHello> parseServerHello(ByteView body);

// Checks the list's framing; a client that asked for nothing accepts any extension in it.
base::Status parseEncryptedExtensions(ByteView body);
// The first (leaf) certificate of the list.
base::Result<ByteView> parseCertificate(ByteView body);

// What a server's CertificateVerify signs: 64 spaces, the context string, a zero byte, the
// transcript hash.
Bytes serverSignedContent(ByteView transcriptHash);

struct CertificateVerify {
  uint16_t scheme = 0;
  ByteView signature;
};
base::Result<CertificateVerify> parseCertificateVerify(ByteView body);

// KeyUpdate: whether the sender asks for one back.
base::Result<bool> parseKeyUpdate(ByteView body);

struct HandshakeMessage {
  HandshakeType type;
  ByteView body;
  ByteView whole;  // header and body, as the transcript takes it
};

// Gathers handshake messages split over records (or several in one record).
class HandshakeAssembler {
 public:
  void add(ByteView fragment);
  // The next complete message, valid until the next call; nullopt while one is incomplete. Fails
  // for a message longer than any this client accepts.
  base::Result<std::optional<HandshakeMessage>> next();
  bool empty() const { return start_ == buffer_.size(); }

 private:
  Bytes buffer_;
  size_t start_ = 0;
};

}  // namespace proxy::tls13
