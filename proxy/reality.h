// REALITY's two proofs: the token the client seals into its hello's session ID, and the
// throw-away certificate whose signature field is an HMAC only the real server can make.
#pragma once

#include <array>
#include <cstdint>

#include "base/error.h"
#include "proxy/tls13_crypto.h"

namespace proxy::reality {

inline constexpr size_t kTokenSize = 16;
using Token = std::array<uint8_t, kTokenSize>;

struct TokenFields {
  std::array<uint8_t, 3> version{};  // the client release it announces, x.y.z
  uint32_t unixTime = 0;
  std::array<uint8_t, 8> shortId{};
};

// version, a reserved zero, the time (big-endian), the short ID.
Token tokenPlaintext(const TokenFields& fields);

// HKDF-SHA256 of the X25519 secret between the hello's plain share and the server's REALITY key,
// salted with the first 20 bytes of the hello's random.
tls13::Secret authKey(tls13::ByteView sharedSecret, tls13::ByteView helloRandom);

// Seals the token into the 32 zero bytes of the hello's session ID with AES-256-GCM under
// `authKey`: the nonce is the random's last 12 bytes, the additional data the whole hello as it
// is before sealing. Nothing of the hello may change afterwards.
base::Status sealSessionId(tls13::Bytes& hello, tls13::ByteView authKey, const TokenFields& fields);
// The server's side: opens the session ID of a hello sealed by sealSessionId.
base::Result<Token> openSessionId(tls13::ByteView hello, tls13::ByteView authKey);

// The error when the server's certificate is not the HMAC one: the hello reached the real site,
// which means the key, the short ID or the server name is wrong, or the server refused us.
inline constexpr const char* kNotAuthenticated =
    "REALITY: сервер не подтвердил подлинность, ответил настоящий сайт "
    "(неверный ключ, shortId или имя сервера)";

// Accepts the leaf certificate (DER) only if its key is Ed25519 and its signature field is
// HMAC-SHA512(authKey, that key); gives the key, which then must sign the handshake.
base::Result<tls13::Bytes> checkCertificate(tls13::ByteView certificate, tls13::ByteView authKey);

}  // namespace proxy::reality
