/*
 * Wraps libb2's BLAKE2s and libsodium for the protocol: a plain hash, keyed 16-byte MACs, an HMAC
 * built by hand over BLAKE2s, a chained KDF on top of that HMAC, X25519 key agreement, and
 * ChaCha20-Poly1305 with either a counter nonce or a 24-byte nonce. Intermediate secrets built
 * here are zeroed before returning. cryptoInit must succeed before the libsodium-backed calls are
 * used.
 */
#include "wireguard/crypto.h"

#include <blake2.h>
#include <sodium.h>

#include <cstring>

namespace wg {

bool cryptoInit() {
  return sodium_init() >= 0;
}

Hash hash(std::initializer_list<Bytes> parts) {
  blake2s_state s;
  blake2s_init(&s, 32);
  // Parts are fed in order into one 32-byte BLAKE2s, so hash({a, b}) equals the hash of a followed
  // by b.
  for (Bytes p : parts) blake2s_update(&s, p.data(), p.size());
  Hash out;
  blake2s_final(&s, out.data(), out.size());
  return out;
}

Mac mac(std::span<const uint8_t, 16> key, Bytes data) {
  Mac out;
  // Keyed BLAKE2s with a 16-byte output; the two overloads differ only in key length.
  blake2s(out.data(), data.data(), key.data(), out.size(), data.size(), key.size());
  return out;
}

Mac mac(const Key& key, Bytes data) {
  Mac out;
  blake2s(out.data(), data.data(), key.data(), out.size(), data.size(), key.size());
  return out;
}

Hash hmac(const Key& key, Bytes data) {
  // HMAC over the 64-byte BLAKE2s block: the 32-byte key is XORed into the start of each pad, the
  // rest stays 0x36 or 0x5c, and the outer hash covers the inner result.
  constexpr size_t kBlock = BLAKE2S_BLOCKBYTES;
  uint8_t pad[kBlock];
  std::memset(pad, 0x36, kBlock);
  for (size_t i = 0; i < key.size(); ++i) pad[i] ^= key[i];
  Hash inner = hash({Bytes(pad, kBlock), data});
  std::memset(pad, 0x5c, kBlock);
  for (size_t i = 0; i < key.size(); ++i) pad[i] ^= key[i];
  Hash outer = hash({Bytes(pad, kBlock), inner});
  sodium_memzero(pad, kBlock);
  sodium_memzero(inner.data(), inner.size());
  return outer;
}

void kdf(const Key& chainingKey, Bytes input, std::span<Key> out) {
  Key prk = hmac(chainingKey, input);
  uint8_t buf[33];
  size_t len = 0;
  // The first output is HMAC(prk, 0x01), and each later one is HMAC(prk, previous output || i+1);
  // for three keys the inputs are 1, 33 and 33 bytes, which is why buf holds 33.
  for (size_t i = 0; i < out.size(); ++i) {
    buf[len] = static_cast<uint8_t>(i + 1);
    out[i] = hmac(prk, Bytes(buf, len + 1));
    std::memcpy(buf, out[i].data(), 32);
    len = 32;
  }
  sodium_memzero(prk.data(), prk.size());
  sodium_memzero(buf, sizeof buf);
}

Key generatePrivate() {
  Key k;
  randombytes_buf(k.data(), k.size());
  // Clamping clears the low three bits and the top bit and sets bit 254, the scalar form X25519
  // expects.
  k[0] &= 248;
  k[31] = (k[31] & 127) | 64;
  return k;
}

Key publicFrom(const Key& priv) {
  Key pub;
  crypto_scalarmult_curve25519_base(pub.data(), priv.data());
  return pub;
}

bool dh(const Key& priv, const Key& pub, Key& shared) {
  // libsodium reports failure when the shared result is all zeros, which a low-order public key
  // produces.
  return crypto_scalarmult_curve25519(shared.data(), priv.data(), pub.data()) == 0;
}

namespace {
void counterNonce(uint64_t counter, uint8_t nonce[12]) {
  // Four zero bytes, then the counter little-endian: counter 1 gives 00 00 00 00 01 00 00 00 00 00
  // 00 00.
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}
}  // namespace

void aeadSeal(const Key& key, uint64_t counter, Bytes plain, Bytes ad, uint8_t* out) {
  uint8_t nonce[12];
  counterNonce(counter, nonce);
  crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(),
                                            ad.size(), nullptr, nonce, key.data());
}

bool aeadOpen(const Key& key, uint64_t counter, Bytes sealed, Bytes ad, uint8_t* out) {
  // Input shorter than a tag cannot hold one, so it is refused before decryption.
  if (sealed.size() < kAeadTag) return false;
  uint8_t nonce[12];
  counterNonce(counter, nonce);
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                   sealed.size(), ad.data(), ad.size(), nonce,
                                                   key.data()) == 0;
}

void xaeadSeal(const Key& key, std::span<const uint8_t, 24> nonce, Bytes plain, Bytes ad,
               uint8_t* out) {
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(),
                                             ad.size(), nullptr, nonce.data(), key.data());
}

bool xaeadOpen(const Key& key, std::span<const uint8_t, 24> nonce, Bytes sealed, Bytes ad,
               uint8_t* out) {
  if (sealed.size() < kAeadTag) return false;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                    sealed.size(), ad.data(), ad.size(),
                                                    nonce.data(), key.data()) == 0;
}

void randomBytes(std::span<uint8_t> out) {
  randombytes_buf(out.data(), out.size());
}
uint32_t randomUniform(uint32_t bound) {
  // A zero bound yields 0 without drawing any randomness.
  return bound ? randombytes_uniform(bound) : 0;
}

bool equalBytes(Bytes a, Bytes b) {
  // Different lengths fail at once; only equal-length contents go to the constant-time compare.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}
bool isZero(Bytes a) {
  return sodium_is_zero(a.data(), a.size()) == 1;
}
void wipe(std::span<uint8_t> a) {
  sodium_memzero(a.data(), a.size());
}

}  // namespace wg
