/*
 * Derives the TLS 1.3 secrets of a handshake without a PSK. hkdfExpandLabel builds the labelled
 * HKDF info that every other derivation goes through. deriveSecret, trafficKeys, nextTrafficSecret
 * and finishedData are thin uses of it. KeySchedule chains extract and expand steps from the
 * (EC)DHE secret to the handshake traffic secrets and then the application traffic secrets.
 * setHandshakeSecrets must run before setApplicationSecrets, because the latter takes its salt
 * from the stored handshake secret.
 */
#include "proxy/tls13_key_schedule.h"

namespace proxy::tls13 {

std::optional<Suite> findSuite(uint16_t id) {
  switch (id) {
    case kAes128GcmSha256:
      return Suite{id, HashKind::sha256, AeadKind::aes128gcm};
    case kAes256GcmSha384:
      return Suite{id, HashKind::sha384, AeadKind::aes256gcm};
    case kChacha20Poly1305Sha256:
      return Suite{id, HashKind::sha256, AeadKind::chacha20poly1305};
  }
  return std::nullopt;
}

// The info is laid out as a two-byte output length, a one-byte label length, "tls13 " plus the
// label, a one-byte context length and then the context. For the label "key", an empty context and
// 16 bytes it is 00 10, 09, "tls13 key", 00, which makes 13 bytes.
Secret hkdfExpandLabel(HashKind hash, ByteView secret, std::string_view label, ByteView context,
                       size_t length) {
  static constexpr std::string_view kPrefix = "tls13 ";
  Bytes info;
  info.reserve(4 + kPrefix.size() + label.size() + context.size());
  info.push_back(static_cast<uint8_t>(length >> 8));
  info.push_back(static_cast<uint8_t>(length));
  info.push_back(static_cast<uint8_t>(kPrefix.size() + label.size()));
  info.insert(info.end(), kPrefix.begin(), kPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(static_cast<uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  return hkdfExpand(hash, secret, info, length);
}

Secret deriveSecret(HashKind hash, ByteView secret, std::string_view label,
                    ByteView transcriptHash) {
  return hkdfExpandLabel(hash, secret, label, transcriptHash, hashSize(hash));
}

TrafficKeys trafficKeys(const Suite& suite, ByteView trafficSecret) {
  return {hkdfExpandLabel(suite.hash, trafficSecret, "key", {}, aeadKeySize(suite.aead)),
          hkdfExpandLabel(suite.hash, trafficSecret, "iv", {}, kAeadNonceSize)};
}

Secret nextTrafficSecret(HashKind hash, ByteView trafficSecret) {
  return hkdfExpandLabel(hash, trafficSecret, "traffic upd", {}, hashSize(hash));
}

Secret finishedData(HashKind hash, ByteView baseSecret, ByteView transcriptHash) {
  Secret finishedKey = hkdfExpandLabel(hash, baseSecret, "finished", {}, hashSize(hash));
  return hmac(hash, finishedKey.view(), transcriptHash);
}

void KeySchedule::setHandshakeSecrets(ByteView sharedSecret, ByteView helloHash) {
  Bytes zeros(hashSize(hash_), 0);
  Bytes emptyHash = digest(hash_, {});
  // With no PSK, the early secret is an extract of a hash-length run of zeros. Only its "derived"
  // child is used, as the salt for the shared secret.
  Secret early = hkdfExtract(hash_, zeros, zeros);
  Secret salt = deriveSecret(hash_, early.view(), "derived", emptyHash);
  handshakeSecret_ = hkdfExtract(hash_, salt.view(), sharedSecret);
  clientHandshake_ = deriveSecret(hash_, handshakeSecret_.view(), "c hs traffic", helloHash);
  serverHandshake_ = deriveSecret(hash_, handshakeSecret_.view(), "s hs traffic", helloHash);
}

void KeySchedule::setApplicationSecrets(ByteView serverFinishedHash) {
  Bytes zeros(hashSize(hash_), 0);
  Bytes emptyHash = digest(hash_, {});
  // This reads handshakeSecret_ as set by setHandshakeSecrets. The master secret takes hash-length
  // zeros as its input key material, since no further key exchange follows.
  Secret salt = deriveSecret(hash_, handshakeSecret_.view(), "derived", emptyHash);
  Secret master = hkdfExtract(hash_, salt.view(), zeros);
  clientApplication_ = deriveSecret(hash_, master.view(), "c ap traffic", serverFinishedHash);
  serverApplication_ = deriveSecret(hash_, master.view(), "s ap traffic", serverFinishedHash);
}

}  // namespace proxy::tls13
