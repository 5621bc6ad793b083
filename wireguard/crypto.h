// The primitives of the protocol: BLAKE2s (libb2), X25519 and ChaCha20-Poly1305 (libsodium).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wg {

using Key = std::array<uint8_t, 32>;
using Hash = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, 16>;
using Bytes = std::span<const uint8_t>;

inline constexpr size_t kAeadTag = 16;

// Must run once before any other function here; safe to call repeatedly.
bool cryptoInit();

Hash hash(std::initializer_list<Bytes> parts);
Mac mac(const Key& key, Bytes data);  // keyed BLAKE2s, 16 bytes
Mac mac(std::span<const uint8_t, 16> key, Bytes data);
Hash hmac(const Key& key, Bytes data);
// KDF_n of the protocol: n chained HMAC outputs from the chaining key.
void kdf(const Key& chainingKey, Bytes input, std::span<Key> out);

// The private key clamped as X25519 expects; the public key derived from it.
Key generatePrivate();
Key publicFrom(const Key& priv);
// False for a low-order peer key (all-zero shared secret).
bool dh(const Key& priv, const Key& pub, Key& shared);

// ChaCha20-Poly1305 with a 64-bit little-endian counter nonce; out holds in.size() + 16 bytes.
void aeadSeal(const Key& key, uint64_t counter, Bytes plain, Bytes ad, uint8_t* out);
bool aeadOpen(const Key& key, uint64_t counter, Bytes sealed, Bytes ad, uint8_t* out);
// XChaCha20-Poly1305 with a 24-byte nonce, for cookies.
void xaeadSeal(const Key& key, std::span<const uint8_t, 24> nonce, Bytes plain, Bytes ad,
               uint8_t* out);
bool xaeadOpen(const Key& key, std::span<const uint8_t, 24> nonce, Bytes sealed, Bytes ad,
               uint8_t* out);

void randomBytes(std::span<uint8_t> out);
uint32_t randomUniform(uint32_t bound);  // [0, bound)
// Constant-time comparison.
bool equalBytes(Bytes a, Bytes b);
bool isZero(Bytes a);
void wipe(std::span<uint8_t> a);

}  // namespace wg
