// The client's key shares for one handshake: the hybrid X25519MLKEM768 share, the plain X25519
// share, and on a retry one of a NIST curve; each with its private half until the server picks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "proxy/mlkem.h"
#include "proxy/tls13_crypto.h"

namespace proxy::tls13 {

inline constexpr uint16_t kGroupX25519 = 0x001D;
inline constexpr uint16_t kGroupX25519Mlkem768 = 0x11EC;
inline constexpr uint16_t kGroupP256 = 0x0017;
inline constexpr uint16_t kGroupP384 = 0x0018;

// Sizes of the hybrid group: ML-KEM first, then X25519, in every field.
inline constexpr size_t kHybridClientShareSize = mlkem::kEncapsKeySize + kX25519Size;
inline constexpr size_t kHybridServerShareSize = mlkem::kCiphertextSize + kX25519Size;

struct KeyShareEntry {
  uint16_t group = 0;
  ByteView keyExchange;
};

class ClientKeyShares {
 public:
  // Two X25519 key pairs (the hybrid's own and the plain one) and an ML-KEM-768 pair, all from
  // `random`.
  static base::Result<ClientKeyShares> generate(const Random& random);
  ClientKeyShares(ClientKeyShares&&) noexcept = default;
  ClientKeyShares& operator=(ClientKeyShares&&) noexcept = default;
  ~ClientKeyShares();

  // The shares of a first hello: hybrid, then plain X25519.
  std::vector<KeyShareEntry> entries() const;
  const X25519Key& plainX25519() const { return plain_; }

  // A retried hello's one share, for the group a HelloRetryRequest names: P-256 or P-384 (the
  // other two were offered already, so a server may not ask for them again).
  base::Result<KeyShareEntry> retryShare(uint16_t group);

  // The (EC)DHE secret for the server's share of `group`; for the hybrid group the ML-KEM secret
  // then the X25519 secret.
  base::Result<Secret> agree(uint16_t group, ByteView serverShare) const;

 private:
  ClientKeyShares(mlkem::KeyPair mlkem, X25519Key hybrid, X25519Key plain);

  std::unique_ptr<mlkem::KeyPair> mlkem_;
  X25519Key hybridX25519_;
  X25519Key plain_;
  Bytes hybridShare_;
  std::optional<EcdhKey> retry_;
  uint16_t retryGroup_ = 0;
};

}  // namespace proxy::tls13
