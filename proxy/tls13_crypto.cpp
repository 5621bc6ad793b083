/*
 * Wraps OpenSSL's libcrypto for the TLS 1.3 code: hashes, HMAC, HKDF extract and expand, AEAD
 * record sealing and opening, X25519 and P-256/P-384 key agreement, Ed25519 verification, and a
 * Secret buffer that cleanses its bytes before it lets go of them. Failures that input can cause
 * come back as base::fail with a message, while those only a broken libcrypto could cause end the
 * process through cryptoFailed. An Aead keeps one keyed cipher context per direction, set up once
 * in create and given a fresh nonce on every seal or open. hkdfExtract and hkdfExpand share one
 * helper and differ only in the mode they pass it.
 */
#include "proxy/tls13_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "base/check.h"

namespace proxy::tls13 {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Any kind other than sha256 maps to SHA-384, matching the 48 that hashSize gives for it.
const EVP_MD* md(HashKind kind) {
  return kind == HashKind::sha256 ? EVP_sha256() : EVP_sha384();
}

// In extract-only mode `key` is the input keying material and `salt` is used; in expand-only mode
// `key` is the pseudorandom key and `info` is used. The other input is ignored in each mode.
base::Result<Secret> hkdf(int mode, HashKind kind, ByteView salt, ByteView key, ByteView info,
                          size_t length) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  Secret out(length);
  // OpenSSL writes back how many bytes it derived, so a short result can be noticed further down.
  size_t outLength = length;
  // An empty salt or info is passed as a one-byte buffer of length 0: OpenSSL refuses nullptr.
  static const uint8_t kNone = 0;
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), mode) == 1 &&
            EVP_PKEY_CTX_set_hkdf_md(ctx.get(), md(kind)) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.empty() ? &kNone : key.data(),
                                       static_cast<int>(key.size())) == 1;
  if (ok && mode == EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) {
    ok = EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.empty() ? &kNone : salt.data(),
                                     static_cast<int>(salt.size())) == 1;
  }
  // add1 appends to any info already set; an empty info is skipped instead of being passed as a
  // zero-length buffer.
  if (ok && mode == EVP_PKEY_HKDEF_MODE_EXPAND_ONLY && !info.empty()) {
    ok = EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) == 1;
  }
  // A derivation that succeeds but yields fewer bytes than asked for still counts as a failure.
  ok = ok && EVP_PKEY_derive(ctx.get(), out.data(), &outLength) == 1 && outLength == length;
  if (!ok) return base::fail("TLS: сбой HKDF в OpenSSL");
  return out;
}

// Only a broken libcrypto gets here (allocation failure or a missing algorithm): every input of
// these calls is checked before, and nothing safe can follow.
[[noreturn]] void cryptoFailed(const char* what) {
  // Declared noreturn, so callers need no value to return after calling it.
  base::checkFailed(what, __FILE__, __LINE__);
}

}  // namespace

// The self-check matters because wipe runs first: without it, assigning a Secret to itself would
// copy bytes that had just been cleansed.
Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

// The old contents are cleansed before the moved buffer replaces them, so no key material is freed
// uncleansed.
Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

Secret::~Secret() {
  wipe();
}

// Joins into a new vector instead of inserting in place, because in-place growth could reallocate
// and free the old storage without cleansing it.
void Secret::append(ByteView more) {
  Bytes joined;
  joined.reserve(bytes_.size() + more.size());
  joined.insert(joined.end(), bytes_.begin(), bytes_.end());
  joined.insert(joined.end(), more.begin(), more.end());
  wipe();
  bytes_ = std::move(joined);
}

// Overwrites the bytes but keeps the length, so a wiped Secret still reports its old size.
void Secret::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Any failure of the system generator ends the process, because no key may be made from partial
// randomness.
void systemRandom(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) cryptoFailed("RAND_bytes");
}

size_t hashSize(HashKind kind) {
  return kind == HashKind::sha256 ? 32 : 48;
}

// The buffer is already sized by hashSize, so the length OpenSSL reports is not needed.
Bytes digest(HashKind kind, ByteView data) {
  Bytes out(hashSize(kind));
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md(kind), nullptr) != 1) {
    cryptoFailed("EVP_Digest");
  }
  return out;
}

namespace {
// The output size follows the digest, e.g. 32 bytes for SHA-256 and 64 for SHA-512. An empty key
// is passed as a one-byte buffer of length 0, the same way as in hkdf.
Secret hmacWith(const EVP_MD* digestKind, ByteView key, ByteView data) {
  Secret out(static_cast<size_t>(EVP_MD_get_size(digestKind)));
  unsigned int length = 0;
  static const uint8_t kNone = 0;
  if (!HMAC(digestKind, key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
            data.data(), data.size(), out.data(), &length)) {
    cryptoFailed("HMAC");
  }
  return out;
}
}  // namespace

Secret hmac(HashKind kind, ByteView key, ByteView data) {
  return hmacWith(md(kind), key, data);
}

// Uses SHA-512, which HashKind does not cover, and always gives 64 bytes.
Secret hmacSha512(ByteView key, ByteView data) {
  return hmacWith(EVP_sha512(), key, data);
}

// The extracted key is exactly one hash long: 32 bytes for sha256, 48 for sha384.
Secret hkdfExtract(HashKind kind, ByteView salt, ByteView ikm) {
  auto out = hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, kind, salt, ikm, {}, hashSize(kind));
  if (!out) cryptoFailed("HKDF-Extract");
  return std::move(*out);
}

Secret hkdfExpand(HashKind kind, ByteView prk, ByteView info, size_t length) {
  auto out = hkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, kind, {}, prk, info, length);
  if (!out) cryptoFailed("HKDF-Expand");
  return std::move(*out);
}

// Comparison time does not depend on where the bytes differ; a length mismatch returns false
// without comparing anything.
bool equalSecret(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- AEAD ----

size_t aeadKeySize(AeadKind kind) {
  // 16 bytes for AES-128-GCM; AES-256-GCM and ChaCha20-Poly1305 both take 32.
  return kind == AeadKind::aes128gcm ? 16 : 32;
}

// Separate contexts for sealing and opening, because each context is fixed to one direction when
// it is keyed.
struct Aead::State {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> seal{EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> open{EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free};
};

namespace {
const EVP_CIPHER* cipher(AeadKind kind) {
  switch (kind) {
    case AeadKind::aes128gcm:
      return EVP_aes_128_gcm();
    case AeadKind::aes256gcm:
      return EVP_aes_256_gcm();
    case AeadKind::chacha20poly1305:
      return EVP_chacha20_poly1305();
  }
  return nullptr;
}

// Key once, nonce per record: the context keeps the expanded key between records.
bool keyContext(EVP_CIPHER_CTX* ctx, AeadKind kind, ByteView key, int encrypt) {
  // The cipher is chosen first, the nonce length is set before the key goes in, and the key is
  // loaded with no nonce; each record supplies its nonce later.
  return ctx && EVP_CipherInit_ex(ctx, cipher(kind), nullptr, nullptr, nullptr, encrypt) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, kAeadNonceSize, nullptr) == 1 &&
         EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, encrypt) == 1;
}

// A null output pointer tells OpenSSL that the bytes are additional authenticated data, not text.
bool feedAad(EVP_CIPHER_CTX* ctx, ByteView aad) {
  int length = 0;
  return aad.empty() ||
         EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
}

// Works in place; with these stream-like AEAD modes every input byte yields one output byte at
// once, which is what the length check requires.
bool crypt(EVP_CIPHER_CTX* ctx, std::span<uint8_t> text) {
  int length = 0;
  return text.empty() || (EVP_CipherUpdate(ctx, text.data(), &length, text.data(),
                                           static_cast<int>(text.size())) == 1 &&
                          static_cast<size_t>(length) == text.size());
}
}  // namespace

// The key length is checked against the kind before OpenSSL sees it, e.g. a 32-byte key for
// aes128gcm fails here.
base::Result<Aead> Aead::create(AeadKind kind, ByteView key) {
  if (key.size() != aeadKeySize(kind)) return base::fail("TLS: неверная длина ключа AEAD");
  auto state = std::make_unique<State>();
  if (!keyContext(state->seal.get(), kind, key, 1) ||
      !keyContext(state->open.get(), kind, key, 0)) {
    return base::fail("TLS: OpenSSL не принял ключ AEAD");
  }
  return Aead(std::move(state));
}

Aead::Aead(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;
Aead::~Aead() = default;

// Encrypts `text` in place, then writes the tag. The order (nonce, additional data, text, final,
// tag read) is the order OpenSSL's AEAD interface requires.
base::Status Aead::seal(ByteView nonce, ByteView aad, std::span<uint8_t> text,
                        std::span<uint8_t, kAeadTagSize> tag) {
  EVP_CIPHER_CTX* ctx = state_->seal.get();
  int length = 0;
  bool ok = nonce.size() == kAeadNonceSize &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            feedAad(ctx, aad) && crypt(ctx, text) &&
            EVP_EncryptFinal_ex(ctx, text.data() + text.size(), &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, tag.data()) == 1;
  if (!ok) return base::fail("TLS: сбой шифрования записи");
  return {};
}

// The expected tag must be set before the final call, which is where the check happens. On failure
// `text` has already been decrypted in place, so callers must discard it.
base::Status Aead::open(ByteView nonce, ByteView aad, std::span<uint8_t> text,
                        std::span<const uint8_t, kAeadTagSize> tag) {
  EVP_CIPHER_CTX* ctx = state_->open.get();
  int length = 0;
  bool ok = nonce.size() == kAeadNonceSize &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            feedAad(ctx, aad) && crypt(ctx, text) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize,
                                const_cast<uint8_t*>(tag.data())) == 1 &&
            EVP_DecryptFinal_ex(ctx, text.data() + text.size(), &length) == 1;
  if (!ok) return base::fail("TLS: запись не прошла проверку подлинности");
  return {};
}

// ---- X25519 ----

base::Result<X25519Key> X25519Key::fromPrivate(ByteView privateKey) {
  // The public half is derived from the private bytes. The private key is stored only once OpenSSL
  // has accepted it.
  if (privateKey.size() != kX25519Size) return base::fail("X25519: неверная длина ключа");
  PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()),
      EVP_PKEY_free);
  X25519Key result;
  size_t length = kX25519Size;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), result.public_.data(), &length) != 1) {
    return base::fail("X25519: OpenSSL не принял ключ");
  }
  result.private_ = Secret(privateKey);
  return result;
}

// Any 32 random bytes are a valid X25519 private key, so the result goes straight to fromPrivate.
base::Result<X25519Key> X25519Key::generate(const Random& random) {
  Secret privateKey(kX25519Size);
  random(privateKey.span());
  return fromPrivate(privateKey.view());
}

// Rebuilds both OpenSSL keys from raw bytes on every call; the object holds only the raw private
// and public bytes.
base::Result<Secret> X25519Key::agree(ByteView peer) const {
  if (peer.size() != kX25519Size) return base::fail("X25519: неверная длина ключа собеседника");
  PkeyPtr mine(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_.data(), private_.size()),
      EVP_PKEY_free);
  PkeyPtr theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()),
                 EVP_PKEY_free);
  if (!mine || !theirs) return base::fail("X25519: OpenSSL не принял ключ");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(mine.get(), nullptr), EVP_PKEY_CTX_free);
  Secret shared(kX25519Size);
  size_t length = shared.size();
  // OpenSSL refuses an all-zero result (a low-order peer key), as RFC 7748 §6.1 asks.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != kX25519Size) {
    return base::fail("X25519: общий секрет не получен (ключ собеседника негоден)");
  }
  return shared;
}

// ---- ECDH on P-256 / P-384 ----

struct EcdhKey::State {
  PkeyPtr key{nullptr, EVP_PKEY_free};
};

EcdhKey::EcdhKey(EcdhKey&&) noexcept = default;
EcdhKey& EcdhKey::operator=(EcdhKey&&) noexcept = default;
EcdhKey::~EcdhKey() = default;

// The public value is the encoded point OpenSSL produces for the key, copied into a vector before
// OpenSSL's buffer is freed.
base::Result<EcdhKey> EcdhKey::generate(Curve curve) {
  EcdhKey result;
  result.state_ = std::make_unique<State>();
  result.state_->key.reset(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve == Curve::p256 ? "P-256" : "P-384"));
  if (!result.state_->key) return base::fail("ECDH: ключ не создан");
  unsigned char* point = nullptr;
  size_t length = EVP_PKEY_get1_encoded_public_key(result.state_->key.get(), &point);
  if (length == 0 || !point) return base::fail("ECDH: открытый ключ не получен");
  result.public_.assign(point, point + length);
  OPENSSL_free(point);
  return result;
}

// The peer key takes its curve from our own key, so a point from the other curve, or one not on
// this curve, fails to decode.
base::Result<Secret> EcdhKey::agree(ByteView peerPoint) const {
  PkeyPtr peer(EVP_PKEY_new(), EVP_PKEY_free);
  if (!peer || EVP_PKEY_copy_parameters(peer.get(), state_->key.get()) != 1 ||
      EVP_PKEY_set1_encoded_public_key(peer.get(), peerPoint.data(), peerPoint.size()) != 1) {
    return base::fail("ECDH: ключ собеседника негоден");
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(state_->key.get(), nullptr), EVP_PKEY_CTX_free);
  size_t length = 0;
  // The first derive call only asks for the secret's size, and the second call fills a Secret of
  // that size.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1) {
    return base::fail("ECDH: общий секрет не получен");
  }
  Secret shared(length);
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != shared.size()) {
    return base::fail("ECDH: общий секрет не получен");
  }
  return shared;
}

// ---- Ed25519 ----

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  // Wrong sizes are refused before OpenSSL is called. Every failure gives false, without saying
  // why.
  if (publicKey.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the whole message, so no digest is named and verification is done in one call.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace proxy::tls13
