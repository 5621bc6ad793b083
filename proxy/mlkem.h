// ML-KEM-768 (FIPS 203): the post-quantum half of the TLS client's hybrid key share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace proxy::mlkem {

inline constexpr size_t kEncapsKeySize = 1184;
inline constexpr size_t kDecapsKeySize = 2400;
inline constexpr size_t kCiphertextSize = 1088;

using Seed = std::array<uint8_t, 32>;
using SharedKey = std::array<uint8_t, 32>;
using EncapsKey = std::array<uint8_t, kEncapsKeySize>;
using DecapsKey = std::array<uint8_t, kDecapsKeySize>;
using Ciphertext = std::array<uint8_t, kCiphertextSize>;
using EncapsKeyView = std::span<const uint8_t, kEncapsKeySize>;
using DecapsKeyView = std::span<const uint8_t, kDecapsKeySize>;
using CiphertextView = std::span<const uint8_t, kCiphertextSize>;

// The caller wipes decapsKey (OPENSSL_cleanse) when done with it.
struct KeyPair {
  EncapsKey encapsKey;
  DecapsKey decapsKey;
};

// The caller wipes sharedKey when done with it.
struct Encapsulation {
  SharedKey sharedKey;
  Ciphertext ciphertext;
};

// Deterministic forms (seeds d, z and message m given): what the test vectors check.
base::Result<KeyPair> keyGen(const Seed& d, const Seed& z);
// Fails when the encapsulation key holds a coefficient not reduced modulo q.
base::Result<Encapsulation> encaps(EncapsKeyView encapsKey, const Seed& m);

// Seeds from OpenSSL's RAND_bytes.
base::Result<KeyPair> keyGen();
base::Result<Encapsulation> encaps(EncapsKeyView encapsKey);

// Fails when the decapsulation key's stored hash of its encapsulation key does not match. A
// ciphertext that does not decrypt gives the implicit-rejection key, never an error.
base::Result<SharedKey> decaps(DecapsKeyView decapsKey, CiphertextView ciphertext);

// Inner steps, exposed so that the tests check them against their intermediate values.
namespace detail {
// Key generation after (rho, sigma) = SHA3-512(d || k).
base::Result<KeyPair> keyGenFromSeeds(const Seed& rho, const Seed& sigma, const Seed& z);
// The key decaps returns for a rejected ciphertext: SHAKE-256(z || c, 32).
base::Result<SharedKey> rejectionKey(const Seed& z, CiphertextView ciphertext);
}  // namespace detail

}  // namespace proxy::mlkem
