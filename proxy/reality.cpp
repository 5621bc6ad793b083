/*
 * Implements REALITY's client proofs on a raw ClientHello buffer. locate finds the random and
 * session ID at fixed offsets. authKey derives a key with HKDF-SHA256. sealSessionId encrypts the
 * 16-byte token in place in the zeroed session ID, with the tag in its remaining bytes.
 * openSessionId undoes that by rebuilding the zeroed hello as additional data. checkCertificate
 * accepts a DER leaf only when the HMAC-SHA512 of its Ed25519 key under the auth key equals its
 * signature field.
 */
#include "proxy/reality.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace proxy::reality {
namespace {

using tls13::ByteView;

// The offsets add up as 1 type + 3 length + 2 version = 6, where the random starts, then + 32
// random + 1 length byte = 39.
constexpr size_t kSessionIdOffset = 39;  // type, length, version, random, length byte
constexpr size_t kRandomOffset = 6;
constexpr size_t kSessionIdSize = 32;
// The random's first 20 bytes salt the HKDF, and its last 12 bytes (32 − 20) are the AES-GCM
// nonce.
constexpr size_t kSaltSize = 20;

struct SessionIdField {
  ByteView random;
  ByteView nonce;
};

base::Result<SessionIdField> locate(ByteView hello) {
  // Besides the length, byte 0 must be 1, the ClientHello type, and the byte before the session ID
  // must state 32.
  if (hello.size() < kSessionIdOffset + kSessionIdSize || hello[0] != 1 ||
      hello[kSessionIdOffset - 1] != kSessionIdSize) {
    return base::fail("в приветствии нет 32-байтового идентификатора сессии");
  }
  ByteView random = hello.subspan(kRandomOffset, 32);
  return SessionIdField{random, random.subspan(kSaltSize)};
}

}  // namespace

Token tokenPlaintext(const TokenFields& fields) {
  Token token{};
  std::copy(fields.version.begin(), fields.version.end(), token.begin());
  for (int i = 0; i < 4; ++i) {
    // Big-endian: unixTime 0x01020304 gives bytes 4..7 = 01 02 03 04. Byte 3 keeps its zero from
    // the value-initialised token.
    token[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(fields.unixTime >> (24 - 8 * i));
  }
  std::copy(fields.shortId.begin(), fields.shortId.end(), token.begin() + 8);
  return token;
}

tls13::Secret authKey(ByteView sharedSecret, ByteView helloRandom) {
  static constexpr std::string_view kInfo = "REALITY";
  tls13::Secret prk =
      tls13::hkdfExtract(tls13::HashKind::sha256,
                         helloRandom.first(std::min(kSaltSize, helloRandom.size())), sharedSecret);
  return tls13::hkdfExpand(tls13::HashKind::sha256, prk.view(),
                           ByteView(reinterpret_cast<const uint8_t*>(kInfo.data()), kInfo.size()),
                           32);
}

base::Status sealSessionId(tls13::Bytes& hello, ByteView authKey, const TokenFields& fields) {
  auto field = locate(hello);
  if (!field) return base::fail(field.error());
  std::span<uint8_t> sessionId(hello.data() + kSessionIdOffset, kSessionIdSize);
  // The additional data is the hello as it is now, so the opener can only rebuild it if the
  // session ID was all zero.
  if (std::any_of(sessionId.begin(), sessionId.end(), [](uint8_t b) { return b != 0; })) {
    return base::fail("идентификатор сессии должен быть нулевым до запечатывания");
  }
  auto aead = tls13::Aead::create(tls13::AeadKind::aes256gcm, authKey);
  if (!aead) return base::fail(aead.error());
  // The additional data is the hello with the zero session ID: keep a copy before sealing.
  tls13::Bytes aad = hello;
  Token token = tokenPlaintext(fields);
  std::copy(token.begin(), token.end(), sessionId.begin());
  // The token bytes are encrypted in place in the first 16 bytes of the session ID, and the tag is
  // written right after them.
  return aead->seal(field->nonce, aad, sessionId.first(kTokenSize),
                    sessionId.subspan(kTokenSize).first<tls13::kAeadTagSize>());
}

base::Result<Token> openSessionId(ByteView hello, ByteView authKey) {
  auto field = locate(hello);
  if (!field) return base::fail(field.error());
  tls13::Bytes aad(hello.begin(), hello.end());
  // Zeroing the session ID in the copy reproduces exactly the additional data used when sealing.
  std::fill_n(aad.begin() + kSessionIdOffset, kSessionIdSize, 0);
  Token token;
  std::copy_n(hello.begin() + kSessionIdOffset, kTokenSize, token.begin());
  auto aead = tls13::Aead::create(tls13::AeadKind::aes256gcm, authKey);
  if (!aead) return base::fail(aead.error());
  // The ciphertext is decrypted in place in token, which is returned only if the tag checks out.
  auto opened =
      aead->open(field->nonce, aad, token,
                 hello.subspan(kSessionIdOffset + kTokenSize).first<tls13::kAeadTagSize>());
  if (!opened) return base::fail("идентификатор сессии не открывается этим ключом");
  return token;
}

base::Result<tls13::Bytes> checkCertificate(ByteView certificate, ByteView authKey) {
  const unsigned char* der = certificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> parsed(
      d2i_X509(nullptr, &der, static_cast<long>(certificate.size())), X509_free);
  // A certificate that fails to parse is reported like a wrong key, as the real site answering.
  if (!parsed) return base::fail(kNotAuthenticated);
  EVP_PKEY* key = X509_get0_pubkey(parsed.get());
  tls13::Bytes publicKey(tls13::kEd25519PublicSize);
  size_t keySize = publicKey.size();
  // Only an Ed25519 key whose raw form is exactly kEd25519PublicSize bytes is taken.
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_public_key(key, publicKey.data(), &keySize) != 1 ||
      keySize != publicKey.size()) {
    return base::fail(kNotAuthenticated);
  }
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, parsed.get());
  tls13::Secret expected = tls13::hmacSha512(authKey, publicKey);
  // The signature field's raw bytes must equal the HMAC. A missing signature fails the same way.
  if (!signature ||
      !tls13::equalSecret(expected.view(),
                          ByteView(ASN1_STRING_get0_data(signature),
                                   static_cast<size_t>(ASN1_STRING_length(signature))))) {
    return base::fail(kNotAuthenticated);
  }
  return publicKey;
}

}  // namespace proxy::reality
