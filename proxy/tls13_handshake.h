// The client side of a TLS 1.3 handshake without resumption (RFC 8446 §4), over a connection
// that the caller owns. The caller builds the hellos and judges the server's certificate.
#pragma once

#include <functional>

#include "base/stream.h"
#include "proxy/tls13_crypto.h"
#include "proxy/tls13_key_schedule.h"
#include "proxy/tls13_key_share.h"
#include "proxy/tls13_record.h"

namespace proxy::tls13 {

inline constexpr uint16_t kSchemeEd25519 = 0x0807;
inline constexpr uint8_t kAlertCloseNotify = 0;
inline constexpr uint8_t kAlertBadCertificate = 42;

struct HandshakeSetup {
  // The first ClientHello (handshake message, no record header), final to the last byte.
  Bytes hello;
  ClientKeyShares* shares = nullptr;
  // The second ClientHello after a HelloRetryRequest, with `share` as its only key share and the
  // request's cookie (possibly empty).
  std::function<Bytes(const KeyShareEntry& share, ByteView cookie)> retryHello;
  // Judges the leaf certificate (DER); gives the Ed25519 key that must have signed the
  // handshake. On failure the handshake answers bad_certificate and ends with that error.
  std::function<base::Result<Bytes>(ByteView leafCertificate)> checkCertificate;
};

// What a finished handshake hands to the session.
struct Established {
  RecordProtection read;   // under the server's application traffic secret
  RecordProtection write;  // under the client's
  RecordReader reader;     // with whatever the server sent after its Finished
};

// Runs the handshake on `transport` up to and including the client's Finished.
base::Result<Established> clientHandshake(base::Stream& transport, HandshakeSetup setup);

}  // namespace proxy::tls13
