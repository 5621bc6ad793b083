#include "proxy/mlkem.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace proxy::mlkem {
namespace {

constexpr int kN = 256;
constexpr int kK = 3;  // module rank of ML-KEM-768
constexpr uint32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr size_t kPolyBytes = 384;  // ByteEncode12 of one polynomial
constexpr size_t kVecBytes = kK * kPolyBytes;
constexpr size_t kC1Bytes = kK * 32 * kDu;  // the compressed u; the compressed v follows
constexpr size_t kXofBlock = 168;           // SHAKE-128 rate
constexpr size_t kNoiseBytes = 128;         // PRF output for eta = 2

using Poly = std::array<uint16_t, kN>;  // coefficients in [0, q)
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;
using Bytes = std::span<const uint8_t>;

// Holds a secret and wipes it when it goes out of scope.
template <class T>
struct Wiped {
  T value{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

// ---- Arithmetic modulo q, without branches on the values ----

// x in [0, 2q) to [0, q).
uint16_t reduceOnce(uint32_t x) {
  int32_t r = static_cast<int32_t>(x) - static_cast<int32_t>(kQ);
  r += (r >> 31) & static_cast<int32_t>(kQ);
  return static_cast<uint16_t>(r);
}

// Barrett reduction of any x < 2^32: the quotient estimate is at most one short.
uint16_t reduce(uint32_t x) {
  constexpr uint64_t kInverse = (uint64_t{1} << 32) / kQ;
  uint32_t quotient = static_cast<uint32_t>((x * kInverse) >> 32);
  return reduceOnce(x - quotient * kQ);
}

uint16_t add(uint16_t a, uint16_t b) {
  return reduceOnce(uint32_t{a} + b);
}
uint16_t sub(uint16_t a, uint16_t b) {
  return reduceOnce(uint32_t{a} + kQ - b);
}
uint16_t mul(uint16_t a, uint16_t b) {
  return reduce(uint32_t{a} * b);
}

// floor(n / q) for n < 2^23 by multiplication, as a division could take value-dependent time.
uint32_t divideByQ(uint32_t n) {
  constexpr int kShift = 35;
  constexpr uint64_t kMagic = ((uint64_t{1} << kShift) + kQ - 1) / kQ;
  return static_cast<uint32_t>((n * kMagic) >> kShift);
}

uint16_t compress(uint16_t x, int d) {
  uint32_t rounded = divideByQ((uint32_t{x} << d) + kQ / 2);
  return static_cast<uint16_t>(rounded & ((1u << d) - 1));
}
uint16_t decompress(uint16_t y, int d) {
  return static_cast<uint16_t>((uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

// ---- NTT ----

constexpr uint16_t powerOf17(int e) {
  uint32_t r = 1;
  for (int i = 0; i < e; ++i) r = r * 17 % kQ;
  return static_cast<uint16_t>(r);
}
constexpr int bitReverse7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
// zeta^BitRev7(i), zeta = 17 the primitive 256th root of unity.
constexpr auto kZetas = [] {
  std::array<uint16_t, 128> z{};
  for (int i = 0; i < 128; ++i) z[i] = powerOf17(bitReverse7(i));
  return z;
}();
// zeta^(2 BitRev7(i) + 1): the moduli X^2 - gamma of the 128 base-case products.
constexpr auto kGammas = [] {
  std::array<uint16_t, 128> g{};
  for (int i = 0; i < 128; ++i) g[i] = powerOf17(2 * bitReverse7(i) + 1);
  return g;
}();
constexpr uint16_t kInverse128 = 3303;  // 128^-1 mod q

void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        uint16_t t = mul(zeta, f[j + len]);
        f[j + len] = sub(f[j], t);
        f[j] = add(f[j], t);
      }
    }
  }
}

void inverseNtt(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        uint16_t t = f[j];
        f[j] = add(t, f[j + len]);
        f[j + len] = mul(zeta, sub(f[j + len], t));
      }
    }
  }
  for (uint16_t& c : f) c = mul(c, kInverse128);
}

// acc += f * g in the NTT domain.
void multiplyAdd(Poly& acc, const Poly& f, const Poly& g) {
  for (int i = 0; i < kN / 2; ++i) {
    uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    uint16_t c0 = reduce(a0 * b0 + uint32_t{mul(a1, b1)} * kGammas[i]);
    uint16_t c1 = reduce(a0 * b1 + a1 * b0);
    acc[2 * i] = add(acc[2 * i], c0);
    acc[2 * i + 1] = add(acc[2 * i + 1], c1);
  }
}

void addTo(Poly& acc, const Poly& f) {
  for (int i = 0; i < kN; ++i) acc[i] = add(acc[i], f[i]);
}

// ---- Byte encodings ----

// ByteEncode_d: d bits per coefficient, least significant first.
void encode(const Poly& f, int d, std::span<uint8_t> out) {
  uint32_t bits = 0;
  int held = 0;
  size_t pos = 0;
  for (uint16_t c : f) {
    bits |= uint32_t{c} << held;
    held += d;
    for (; held >= 8; held -= 8, bits >>= 8) out[pos++] = static_cast<uint8_t>(bits);
  }
}

// ByteDecode_d; for d = 12 the value is reduced modulo q. Written in place, as a returned copy of
// a secret would be left unwiped.
void decode(Bytes in, int d, Poly& f) {
  uint32_t bits = 0;
  int held = 0;
  size_t pos = 0;
  for (uint16_t& c : f) {
    for (; held < d; held += 8) bits |= uint32_t{in[pos++]} << held;
    c = static_cast<uint16_t>(bits & ((1u << d) - 1));
    bits >>= d;
    held -= d;
    if (d == 12) c = reduceOnce(c);
  }
}

void encodeVec(const PolyVec& v, int d, std::span<uint8_t> out) {
  size_t size = size_t{32} * d;
  for (int i = 0; i < kK; ++i) encode(v[i], d, out.subspan(i * size, size));
}
void decodeVec(Bytes in, int d, PolyVec& v) {
  size_t size = size_t{32} * d;
  for (int i = 0; i < kK; ++i) decode(in.subspan(i * size, size), d, v[i]);
}

// ---- Hashes (OpenSSL) ----

struct Digests {
  EVP_MD* sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  EVP_MD* sha3_512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
  EVP_MD* shake128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
  EVP_MD* shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
  bool available() const { return sha3_256 && sha3_512 && shake128 && shake256; }
};

const Digests& digests() {
  static const Digests d;  // fetched once, kept for the life of the program
  return d;
}

// One operation's hashing. A failure (OpenSSL out of memory) leaves zeros in the output and is
// remembered, so the steps run on and the operation reports it once at the end.
class Hashing {
 public:
  // G: SHA3-512, split into two 32-byte halves.
  void g(std::initializer_list<Bytes> in, Seed& first, Seed& second) {
    Wiped<std::array<uint8_t, 64>> out;
    digest(digests().sha3_512, in, out.value);
    std::copy_n(out.value.begin(), 32, first.begin());
    std::copy_n(out.value.begin() + 32, 32, second.begin());
  }
  // H: SHA3-256.
  void h(Bytes in, Seed& out) { digest(digests().sha3_256, {in}, out); }
  // J: SHAKE-256 to 32 bytes.
  void j(std::initializer_list<Bytes> in, SharedKey& out) { digest(digests().shake256, in, out); }
  // PRF_2: SHAKE-256(s || b) to 128 bytes.
  void prf(const Seed& s, uint8_t b, std::span<uint8_t, kNoiseBytes> out) {
    digest(digests().shake256, {s, Bytes(&b, 1)}, out);
  }
  // The SHAKE-128 stream of ρ || j || i, as long as SampleNTT needs it.
  Poly sampleNtt(const Seed& rho, uint8_t j, uint8_t i);

  bool failed() const { return failed_; }

 private:
  void digest(const EVP_MD* md, std::initializer_list<Bytes> in, std::span<uint8_t> out);
  bool absorb(const EVP_MD* md, std::initializer_list<Bytes> in);

  // One context for all the operation's hashes: each digest starts it afresh.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool failed_ = false;
};

bool Hashing::absorb(const EVP_MD* md, std::initializer_list<Bytes> in) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) return false;
  for (Bytes part : in) {
    if (EVP_DigestUpdate(ctx_.get(), part.data(), part.size()) != 1) return false;
  }
  return true;
}

void Hashing::digest(const EVP_MD* md, std::initializer_list<Bytes> in, std::span<uint8_t> out) {
  bool xof = EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF;
  bool ok = absorb(md, in) && (xof ? EVP_DigestFinalXOF(ctx_.get(), out.data(), out.size())
                                   : EVP_DigestFinal_ex(ctx_.get(), out.data(), nullptr)) == 1;
  if (!ok) {
    failed_ = true;
    std::fill(out.begin(), out.end(), 0);
  }
}

// Rejection sampling of uniform coefficients (public data: ρ is part of ek). OpenSSL 3.0 cannot
// squeeze a XOF in steps, so the stream is produced at a length that suffices for about 99% of
// seeds and produced again, twice as long, for the rest.
Poly Hashing::sampleNtt(const Seed& rho, uint8_t j, uint8_t i) {
  std::array<uint8_t, 2> index = {j, i};
  Poly f{};
  std::vector<uint8_t> stream;
  for (size_t length = 3 * kXofBlock;; length *= 2) {
    stream.resize(length);
    digest(digests().shake128, {rho, index}, stream);
    int count = 0;
    for (size_t pos = 0; pos + 3 <= stream.size() && count < kN; pos += 3) {
      uint16_t d1 = stream[pos] | ((stream[pos + 1] & 0x0f) << 8);
      uint16_t d2 = (stream[pos + 1] >> 4) | (stream[pos + 2] << 4);
      if (d1 < kQ) f[count++] = d1;
      if (d2 < kQ && count < kN) f[count++] = d2;
    }
    if (count == kN) return f;
  }
}

// ---- Sampling ----

// Â[i][j] = SampleNTT(ρ || j || i).
Matrix sampleMatrix(Hashing& hashing, const Seed& rho) {
  Matrix a;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      a[i][j] = hashing.sampleNtt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
    }
  }
  return a;
}

// SamplePolyCBD_2(PRF_2(seed, nonce)): each coefficient is a difference of two 2-bit sums.
void sampleNoise(Hashing& hashing, const Seed& seed, uint8_t nonce, Poly& f) {
  Wiped<std::array<uint8_t, kNoiseBytes>> bytes;
  hashing.prf(seed, nonce, bytes.value);
  for (int i = 0; i < kN; ++i) {
    uint8_t nibble = bytes.value[i / 2] >> (4 * (i % 2));
    uint32_t x = (nibble & 1) + ((nibble >> 1) & 1);
    uint32_t y = ((nibble >> 2) & 1) + ((nibble >> 3) & 1);
    f[i] = reduceOnce(x + kQ - y);
  }
}

void sampleNoiseVec(Hashing& hashing, const Seed& seed, uint8_t& nonce, PolyVec& v) {
  for (Poly& f : v) sampleNoise(hashing, seed, nonce++, f);
}

void nttVec(PolyVec& v) {
  for (Poly& f : v) ntt(f);
}

// ---- K-PKE ----

struct PkeEncryption {
  Wiped<PolyVec> y, e1, u;
  Wiped<Poly> e2, message, v;
};

// c = Encrypt(ekPKE, m, r); ekPKE is t̂ (decoded) and ρ.
void pkeEncrypt(Hashing& hashing, Bytes encapsKey, const Seed& m, const Seed& r,
                std::span<uint8_t, kCiphertextSize> c) {
  PolyVec tHat;
  decodeVec(encapsKey.first(kVecBytes), 12, tHat);
  Seed rho;
  std::copy_n(encapsKey.begin() + kVecBytes, 32, rho.begin());
  Matrix a = sampleMatrix(hashing, rho);

  PkeEncryption s;
  uint8_t nonce = 0;
  sampleNoiseVec(hashing, r, nonce, s.y.value);
  sampleNoiseVec(hashing, r, nonce, s.e1.value);
  sampleNoise(hashing, r, nonce, s.e2.value);
  nttVec(s.y.value);

  // u = NTT^-1(Âᵀ ŷ) + e1
  for (int i = 0; i < kK; ++i) {
    Poly& ui = s.u.value[i];
    ui.fill(0);
    for (int j = 0; j < kK; ++j) multiplyAdd(ui, a[j][i], s.y.value[j]);
    inverseNtt(ui);
    addTo(ui, s.e1.value[i]);
    for (uint16_t& coefficient : ui) coefficient = compress(coefficient, kDu);
  }
  encodeVec(s.u.value, kDu, c.first(kC1Bytes));

  // v = NTT^-1(t̂ᵀ ŷ) + e2 + Decompress_1(m)
  Poly& v = s.v.value;
  v.fill(0);
  for (int j = 0; j < kK; ++j) multiplyAdd(v, tHat[j], s.y.value[j]);
  inverseNtt(v);
  addTo(v, s.e2.value);
  decode(m, 1, s.message.value);
  for (uint16_t& bit : s.message.value) bit = decompress(bit, 1);
  addTo(v, s.message.value);
  for (uint16_t& coefficient : v) coefficient = compress(coefficient, kDv);
  encode(v, kDv, c.subspan(kC1Bytes));
}

void pkeDecrypt(Bytes decapsKey, CiphertextView c, Seed& m) {
  PolyVec u;
  decodeVec(c.first(kC1Bytes), kDu, u);
  for (Poly& f : u) {
    for (uint16_t& coefficient : f) coefficient = decompress(coefficient, kDu);
  }
  nttVec(u);
  Wiped<PolyVec> sHat;
  decodeVec(decapsKey.first(kVecBytes), 12, sHat.value);

  // w = v - NTT^-1(ŝᵀ û)
  Wiped<Poly> product;
  for (int i = 0; i < kK; ++i) multiplyAdd(product.value, sHat.value[i], u[i]);
  inverseNtt(product.value);
  Wiped<Poly> w;
  decode(c.subspan(kC1Bytes), kDv, w.value);
  for (int i = 0; i < kN; ++i) {
    w.value[i] = sub(decompress(w.value[i], kDv), product.value[i]);
    w.value[i] = compress(w.value[i], 1);
  }
  encode(w.value, 1, m);
}

// ---- Helpers of the KEM ----

std::unexpected<base::Error> hashFailure() {
  return base::fail("ML-KEM: сбой хеш-функции OpenSSL");
}

// Turns an operation's result into the hashing failure, wiping the keys it held. Each operation
// builds its keys inside one named result and returns that, so no copy of them is left behind.
template <class T>
void failIfHashingFailed(const Hashing& hashing, base::Result<T>& result) {
  if (!hashing.failed()) return;
  OPENSSL_cleanse(&*result, sizeof(T));
  result = hashFailure();
}

base::Status checkDigests() {
  if (!digests().available()) return base::fail("ML-KEM: в OpenSSL нет SHA-3");
  return {};
}

// 0xff when the two byte strings are equal, 0 otherwise, in time independent of their contents.
uint8_t equalMask(Bytes a, Bytes b) {
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return static_cast<uint8_t>((uint32_t{difference} - 1) >> 8);
}

base::Status randomSeed(Seed& s) {
  if (RAND_bytes(s.data(), static_cast<int>(s.size())) != 1) {
    return base::fail("ML-KEM: генератор случайных чисел OpenSSL не ответил");
  }
  return {};
}

}  // namespace

namespace detail {

base::Result<KeyPair> keyGenFromSeeds(const Seed& rho, const Seed& sigma, const Seed& z) {
  if (auto ok = checkDigests(); !ok) return base::fail(ok.error());
  Hashing hashing;
  Matrix a = sampleMatrix(hashing, rho);
  Wiped<PolyVec> s, e;
  uint8_t nonce = 0;
  sampleNoiseVec(hashing, sigma, nonce, s.value);
  sampleNoiseVec(hashing, sigma, nonce, e.value);
  nttVec(s.value);
  nttVec(e.value);

  // t̂ = Â ŝ + ê
  PolyVec tHat = e.value;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) multiplyAdd(tHat[i], a[i][j], s.value[j]);
  }

  // ek = t̂ || ρ; dk = ŝ || ek || H(ek) || z
  base::Result<KeyPair> result(std::in_place);
  KeyPair& pair = *result;
  encodeVec(tHat, 12, pair.encapsKey);
  std::copy(rho.begin(), rho.end(), pair.encapsKey.begin() + kVecBytes);
  auto dk = std::span(pair.decapsKey);
  encodeVec(s.value, 12, dk.first(kVecBytes));
  std::copy(pair.encapsKey.begin(), pair.encapsKey.end(), dk.begin() + kVecBytes);
  Seed hash;
  hashing.h(pair.encapsKey, hash);
  std::copy(hash.begin(), hash.end(), dk.begin() + kVecBytes + kEncapsKeySize);
  std::copy(z.begin(), z.end(), dk.end() - 32);
  failIfHashingFailed(hashing, result);
  return result;
}

base::Result<SharedKey> rejectionKey(const Seed& z, CiphertextView ciphertext) {
  if (auto ok = checkDigests(); !ok) return base::fail(ok.error());
  Hashing hashing;
  SharedKey key;
  hashing.j({z, ciphertext}, key);
  if (hashing.failed()) return hashFailure();
  return key;
}

}  // namespace detail

base::Result<KeyPair> keyGen(const Seed& d, const Seed& z) {
  if (auto ok = checkDigests(); !ok) return base::fail(ok.error());
  Hashing hashing;
  const uint8_t rank = kK;  // appended to d: keys of one parameter set never serve another
  Seed rho;
  Wiped<Seed> sigma;
  hashing.g({d, Bytes(&rank, 1)}, rho, sigma.value);
  if (hashing.failed()) return hashFailure();
  return detail::keyGenFromSeeds(rho, sigma.value, z);
}

base::Result<Encapsulation> encaps(EncapsKeyView encapsKey, const Seed& m) {
  if (auto ok = checkDigests(); !ok) return base::fail(ok.error());
  // Modulus check: every 12-bit value of t̂ below q, i.e. decoding then encoding gives ek back.
  std::array<uint8_t, kVecBytes> reencoded;
  PolyVec tHat;
  decodeVec(encapsKey.first(kVecBytes), 12, tHat);
  encodeVec(tHat, 12, reencoded);
  if (!std::equal(reencoded.begin(), reencoded.end(), encapsKey.begin())) {
    return base::fail("ML-KEM: ключ инкапсуляции содержит значения не меньше q");
  }

  Hashing hashing;
  Seed ekHash;
  hashing.h(encapsKey, ekHash);
  base::Result<Encapsulation> result(std::in_place);
  Wiped<Seed> r;
  hashing.g({m, ekHash}, result->sharedKey, r.value);
  pkeEncrypt(hashing, encapsKey, m, r.value, result->ciphertext);
  failIfHashingFailed(hashing, result);
  return result;
}

base::Result<SharedKey> decaps(DecapsKeyView decapsKey, CiphertextView ciphertext) {
  if (auto ok = checkDigests(); !ok) return base::fail(ok.error());
  Bytes pkeKey = decapsKey.first(kVecBytes);
  Bytes encapsKey = decapsKey.subspan(kVecBytes, kEncapsKeySize);
  Bytes storedHash = decapsKey.subspan(kVecBytes + kEncapsKeySize, 32);
  Wiped<Seed> z;
  std::copy_n(decapsKey.end() - 32, 32, z.value.begin());

  // Hash check: dk carries H(ek), so a corrupted or mismatched dk is refused.
  Hashing hashing;
  Seed ekHash;
  hashing.h(encapsKey, ekHash);
  if (!hashing.failed() && CRYPTO_memcmp(ekHash.data(), storedHash.data(), 32) != 0) {
    return base::fail("ML-KEM: ключ декапсуляции повреждён");
  }

  Wiped<Seed> m, r;
  pkeDecrypt(pkeKey, ciphertext, m.value);
  base::Result<SharedKey> result(std::in_place);
  SharedKey& key = *result;
  Wiped<SharedKey> rejected;
  hashing.g({m.value, storedHash}, key, r.value);
  hashing.j({z.value, ciphertext}, rejected.value);
  Wiped<Ciphertext> reencrypted;
  pkeEncrypt(hashing, encapsKey, m.value, r.value, reencrypted.value);

  // Implicit rejection: K̄ unless re-encryption gives back all 1088 bytes, chosen by a mask.
  uint8_t keep = equalMask(ciphertext, reencrypted.value);
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = (key[i] & keep) | (rejected.value[i] & ~keep);
  }
  failIfHashingFailed(hashing, result);
  return result;
}

base::Result<KeyPair> keyGen() {
  Wiped<Seed> d, z;
  if (auto ok = randomSeed(d.value); !ok) return base::fail(ok.error());
  if (auto ok = randomSeed(z.value); !ok) return base::fail(ok.error());
  return keyGen(d.value, z.value);
}

base::Result<Encapsulation> encaps(EncapsKeyView encapsKey) {
  Wiped<Seed> m;
  if (auto ok = randomSeed(m.value); !ok) return base::fail(ok.error());
  return encaps(encapsKey, m.value);
}

}  // namespace proxy::mlkem
