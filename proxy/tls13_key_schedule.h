// The TLS 1.3 key schedule (RFC 8446 §7) for the three suites the client offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "proxy/tls13_crypto.h"

namespace proxy::tls13 {

inline constexpr uint16_t kAes128GcmSha256 = 0x1301;
inline constexpr uint16_t kAes256GcmSha384 = 0x1302;
inline constexpr uint16_t kChacha20Poly1305Sha256 = 0x1303;

struct Suite {
  uint16_t id = 0;
  HashKind hash = HashKind::sha256;
  AeadKind aead = AeadKind::aes128gcm;
};

// The suite with this code point, if it is one of the three.
std::optional<Suite> findSuite(uint16_t id);

Secret hkdfExpandLabel(HashKind hash, ByteView secret, std::string_view label, ByteView context,
                       size_t length);
Secret deriveSecret(HashKind hash, ByteView secret, std::string_view label,
                    ByteView transcriptHash);

// The key and IV of one direction's records under a traffic secret.
struct TrafficKeys {
  Secret key;
  Secret iv;
};
TrafficKeys trafficKeys(const Suite& suite, ByteView trafficSecret);
// The secret after a KeyUpdate.
Secret nextTrafficSecret(HashKind hash, ByteView trafficSecret);
// The Finished message's verify_data for the side whose handshake secret is `baseSecret`.
Secret finishedData(HashKind hash, ByteView baseSecret, ByteView transcriptHash);

// The secrets of one handshake without a PSK, in the order they become known.
class KeySchedule {
 public:
  explicit KeySchedule(HashKind hash) : hash_(hash) {}
  // After the ServerHello: the (EC)DHE secret and the hash of ClientHello..ServerHello.
  void setHandshakeSecrets(ByteView sharedSecret, ByteView helloHash);
  // After the server's Finished: the hash of ClientHello..server Finished.
  void setApplicationSecrets(ByteView serverFinishedHash);

  const Secret& clientHandshake() const { return clientHandshake_; }
  const Secret& serverHandshake() const { return serverHandshake_; }
  const Secret& clientApplication() const { return clientApplication_; }
  const Secret& serverApplication() const { return serverApplication_; }

 private:
  HashKind hash_;
  Secret handshakeSecret_;
  Secret clientHandshake_, serverHandshake_;
  Secret clientApplication_, serverApplication_;
};

}  // namespace proxy::tls13
