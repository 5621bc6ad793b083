// A small TLS 1.3 server for the client's tests (test code only): it plays a REALITY server
// that picks the hybrid X25519MLKEM768 group (its ML-KEM encapsulation from an independent
// implementation), X25519 or, after a HelloRetryRequest, P-256, and then sends whatever records
// a test asks for.
#pragma once

#include <memory>
#include <optional>

#include "base/stream.h"
#include "proxy/reality.h"
#include "proxy/tls13_key_schedule.h"
#include "proxy/tls13_key_share.h"
#include "proxy/tls13_record.h"

namespace proxy::tls13::testing {

// The throw-away certificate of a REALITY server: self-signed for the Ed25519 key `signingKey`
// (32 private bytes), its signature field then overwritten with HMAC-SHA512(authKey, public key).
base::Result<Bytes> realityCertificate(ByteView signingKey, ByteView authKey);

struct TestServerOptions {
  uint16_t group = kGroupX25519Mlkem768;  // what the ServerHello picks
  uint16_t suite = kAes128GcmSha256;
  uint16_t retryGroup = 0;       // if set, a HelloRetryRequest for it (P-256 or P-384) comes first
  bool oneRecordFlight = false;  // EncryptedExtensions..Finished in one record
  size_t handshakePadding = 0;   // zeros after each encrypted handshake record's content
  bool foreignCertificate = false;  // the HMAC under another key: the real site answering
  Bytes realityPrivateKey;          // 32 bytes
};

struct ClientHello;
struct KeyExchange;

class TestServer {
 public:
  TestServer(std::unique_ptr<base::Stream> connection, TestServerOptions options);
  ~TestServer();

  // Up to the client's Finished, checked.
  base::Status handshake();
  // The token the client sealed into its hello's session ID.
  const reality::Token& token() const { return token_; }
  // The client's second hello after the retry request (empty without one).
  const Bytes& secondHello() const { return secondHello_; }

  // One record under the application keys, sealed but not sent.
  base::Result<Bytes> seal(ContentType type, ByteView content, size_t padding = 0);
  base::Status send(ContentType type, ByteView content, size_t padding = 0);
  // Sends raw bytes on the connection.
  base::Status sendRaw(ByteView bytes);
  // Sends a KeyUpdate and moves to the next write key.
  base::Status sendKeyUpdate(bool askBack);
  struct Received {
    ContentType type;
    Bytes content;
  };
  // The next record from the client, opened; a KeyUpdate from it is applied and reported.
  base::Result<std::optional<Received>> receive();
  base::Stream& connection() { return *connection_; }

 private:
  base::Result<ClientHello> readHello();
  base::Result<ClientHello> retry(const ClientHello& first, uint16_t group);
  base::Result<KeyExchange> keyExchange(const ClientHello& hello, uint16_t group);
  base::Status sendFlight(const ClientHello& hello, uint16_t group, const KeyExchange& exchange,
                          const Secret& authKey);
  base::Status readClientFinished();

  struct State;
  std::unique_ptr<base::Stream> connection_;
  TestServerOptions options_;
  std::unique_ptr<State> state_;
  reality::Token token_{};
  Bytes secondHello_;
};

}  // namespace proxy::tls13::testing
