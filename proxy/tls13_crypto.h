// The primitives the TLS client and REALITY need, each a thin call into OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace proxy::tls13 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A byte string that is wiped when it goes: secrets and keys.
class Secret {
 public:
  Secret() = default;
  explicit Secret(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit Secret(size_t size) : bytes_(size) {}
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::span<uint8_t> span() { return bytes_; }
  ByteView view() const { return bytes_; }
  // Appends, for secrets built from parts (the hybrid group's two halves).
  void append(ByteView more);

 private:
  void wipe();
  Bytes bytes_;
};

// Fills `out` with fresh random bytes; injected so that tests get fixed hellos and keys.
using Random = std::function<void(std::span<uint8_t> out)>;
// OpenSSL's RAND_bytes; aborts the process if the generator fails, as nothing safe can follow.
void systemRandom(std::span<uint8_t> out);

enum class HashKind { sha256, sha384 };
size_t hashSize(HashKind kind);

Bytes digest(HashKind kind, ByteView data);
Secret hmac(HashKind kind, ByteView key, ByteView data);
Secret hmacSha512(ByteView key, ByteView data);
Secret hkdfExtract(HashKind kind, ByteView salt, ByteView ikm);
Secret hkdfExpand(HashKind kind, ByteView prk, ByteView info, size_t length);

// Constant-time equality of two byte strings of the same length (false when lengths differ).
bool equalSecret(ByteView a, ByteView b);

enum class AeadKind { aes128gcm, aes256gcm, chacha20poly1305 };
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadTagSize = 16;
size_t aeadKeySize(AeadKind kind);

// One AEAD key, set up once and used for many records: sealing and opening work in place.
class Aead {
 public:
  static base::Result<Aead> create(AeadKind kind, ByteView key);
  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;
  ~Aead();

  // Encrypts `text` in place and writes the tag to `tag`.
  base::Status seal(ByteView nonce, ByteView aad, std::span<uint8_t> text,
                    std::span<uint8_t, kAeadTagSize> tag);
  // Decrypts `text` in place; fails (leaving `text` unspecified) when the tag does not match.
  base::Status open(ByteView nonce, ByteView aad, std::span<uint8_t> text,
                    std::span<const uint8_t, kAeadTagSize> tag);

 private:
  struct State;
  explicit Aead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

inline constexpr size_t kX25519Size = 32;
using X25519Public = std::array<uint8_t, kX25519Size>;

// An X25519 key pair whose private half is 32 given bytes (clamped by the function, as RFC 7748
// says), so that a test can fix it.
class X25519Key {
 public:
  static base::Result<X25519Key> fromPrivate(ByteView privateKey);
  static base::Result<X25519Key> generate(const Random& random);
  const X25519Public& publicKey() const { return public_; }
  // The shared secret with `peer`; fails for a peer key of low order (all-zero result).
  base::Result<Secret> agree(ByteView peer) const;

 private:
  Secret private_;
  X25519Public public_{};
};

// An ephemeral key of a NIST curve, for a retried hello that a server asks for with P-256 or
// P-384. Its randomness is OpenSSL's own.
class EcdhKey {
 public:
  enum class Curve { p256, p384 };
  static base::Result<EcdhKey> generate(Curve curve);
  EcdhKey(EcdhKey&&) noexcept;
  EcdhKey& operator=(EcdhKey&&) noexcept;
  ~EcdhKey();
  // The uncompressed point (04 || x || y).
  const Bytes& publicKey() const { return public_; }
  base::Result<Secret> agree(ByteView peerPoint) const;

 private:
  EcdhKey() = default;
  struct State;
  std::unique_ptr<State> state_;
  Bytes public_;
};

inline constexpr size_t kEd25519PublicSize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace proxy::tls13
