/*
 * Runs both sides of the Noise IKpsk2 handshake. Each side carries a chaining key and a transcript
 * hash through the same fixed sequence of DH, KDF and hash steps. createInitiation and
 * consumeInitiation build the same state from the initiation message, and createResponse and
 * consumeResponse do the same for the response. deriveTransportKeys then splits the final chaining
 * key into the send and receive keys. Every function works on a copy and writes back to the caller
 * only on success.
 */
#include "wireguard/noise.h"

#include <cstring>
#include <string_view>

#include "wireguard/messages.h"

namespace wg {
namespace {

// The construction name seeds the initial chaining key, and the identifier is folded into the
// initial hash, so both sides start from the same state.
constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

Bytes text(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

struct InitialState {
  Key chainingKey;
  Hash hash;
};
// Computed once: a function-local static is initialized only on first use, and that initialization
// is thread-safe.
const InitialState& initialState() {
  static const InitialState s = [] {
    InitialState r;
    r.chainingKey = hash({text(kConstruction)});
    r.hash = hash({r.chainingKey, text(kIdentifier)});
    return r;
  }();
  return s;
}

// Chains each field onto the transcript in order. If the two sides mix different bytes, or the
// same bytes in a different order, the next AEAD open fails.
void mixHash(Hash& h, Bytes data) {
  h = hash({h, data});
}

void mixKey(Key& ck, Bytes input) {
  Key out[1];
  kdf(ck, input, out);
  ck = out[0];
}

// ck, k = KDF2(ck, input)
void mixKey2(Key& ck, Bytes input, Key& k) {
  Key out[2];
  kdf(ck, input, out);
  ck = out[0];
  k = out[1];
}

// Returns false when dh fails. With k it takes two KDF outputs, and without k only the chaining
// key moves on. The shared secret is wiped either way.
bool mixDh(Key& ck, const Key& priv, const Key& pub, Key* k) {
  Key shared;
  if (!dh(priv, pub, shared)) return false;
  if (k) {
    mixKey2(ck, shared, *k);
  } else {
    mixKey(ck, shared);
  }
  wipe(shared);
  return true;
}

}  // namespace

// Adds 2^62 to the seconds and writes seconds then nanoseconds big-endian, so comparing bytewise
// orders the timestamps. For example, the epoch itself starts with byte 0x40.
Tai64n tai64n(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  uint64_t secs = (uint64_t(1) << 62) + uint64_t(ns / 1'000'000'000);
  uint32_t nanos = uint32_t(ns % 1'000'000'000);
  Tai64n out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(secs >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

// msg must hold kSize bytes, although only the bytes up to kMac1 are written here. On failure hs
// is left as it was.
bool createInitiation(Handshake& hs, const Identity& local, const Key& remoteStatic,
                      const Key& ephemeral, const Tai64n& now, uint32_t localIndex, uint32_t type,
                      uint8_t* msg) {
  using namespace initiation;
  Handshake s;
  s.chainingKey = initialState().chainingKey;
  s.hash = initialState().hash;
  // Pre-message: the responder's static key is known to both sides.
  mixHash(s.hash, remoteStatic);
  s.localEphemeral = ephemeral;
  s.localIndex = localIndex;
  Key ephemeralPub = publicFrom(ephemeral);
  storeLe32(msg, type);
  storeLe32(msg + kSender, localIndex);
  std::memcpy(msg + kEphemeral, ephemeralPub.data(), 32);
  // e, es: our ephemeral in the clear, then the key that hides our static key.
  mixKey(s.chainingKey, ephemeralPub);
  mixHash(s.hash, ephemeralPub);
  Key k;
  if (!mixDh(s.chainingKey, ephemeral, remoteStatic, &k)) return false;
  // The associated data is the transcript hash so far, and the sealed bytes, not the plaintext
  // key, are hashed next, which is what the receiver also has.
  aeadSeal(k, 0, local.pub, s.hash, msg + kStatic);
  mixHash(s.hash, Bytes(msg + kStatic, 32 + kAeadTag));
  // ss: the timestamp under a key only the two static keys give; the responder refuses one no
  // newer than the last, which stops a replayed initiation.
  if (!mixDh(s.chainingKey, local.priv, remoteStatic, &k)) return false;
  aeadSeal(k, 0, now, s.hash, msg + kTimestamp);
  mixHash(s.hash, Bytes(msg + kTimestamp, 12 + kAeadTag));
  wipe(k);
  hs = s;
  return true;
}

// Here local.pub takes the place of the remote static key used by the initiator. The timestamp is
// returned unchecked, and the caller compares it with the last one.
std::optional<ConsumedInitiation> consumeInitiation(const Identity& local, const uint8_t* msg) {
  using namespace initiation;
  ConsumedInitiation r;
  Handshake& s = r.hs;
  s.chainingKey = initialState().chainingKey;
  s.hash = initialState().hash;
  mixHash(s.hash, local.pub);
  std::memcpy(s.remoteEphemeral.data(), msg + kEphemeral, 32);
  s.remoteIndex = loadLe32(msg + kSender);
  mixKey(s.chainingKey, s.remoteEphemeral);
  mixHash(s.hash, s.remoteEphemeral);
  Key k;
  if (!mixDh(s.chainingKey, local.priv, s.remoteEphemeral, &k)) return std::nullopt;
  if (!aeadOpen(k, 0, Bytes(msg + kStatic, 32 + kAeadTag), s.hash, r.remoteStatic.data()))
    return std::nullopt;
  mixHash(s.hash, Bytes(msg + kStatic, 32 + kAeadTag));
  if (!mixDh(s.chainingKey, local.priv, r.remoteStatic, &k)) return std::nullopt;
  if (!aeadOpen(k, 0, Bytes(msg + kTimestamp, 12 + kAeadTag), s.hash, r.timestamp.data()))
    return std::nullopt;
  mixHash(s.hash, Bytes(msg + kTimestamp, 12 + kAeadTag));
  wipe(k);
  return r;
}

// hs must be the state returned by consumeInitiation. Its remoteIndex becomes the receiver field
// of the response.
bool createResponse(Handshake& hs, const Key& remoteStatic, const Key& psk, const Key& ephemeral,
                    uint32_t localIndex, uint32_t type, uint8_t* msg) {
  using namespace response;
  Handshake s = hs;
  s.localEphemeral = ephemeral;
  s.localIndex = localIndex;
  Key ephemeralPub = publicFrom(ephemeral);
  storeLe32(msg, type);
  storeLe32(msg + kSender, localIndex);
  storeLe32(msg + kReceiver, s.remoteIndex);
  std::memcpy(msg + kEphemeral, ephemeralPub.data(), 32);
  // e, ee, se: our ephemeral against both of the initiator's keys.
  mixKey(s.chainingKey, ephemeralPub);
  mixHash(s.hash, ephemeralPub);
  // ee, then se: with no key argument, these steps only advance the chaining key.
  if (!mixDh(s.chainingKey, ephemeral, s.remoteEphemeral, nullptr)) return false;
  if (!mixDh(s.chainingKey, ephemeral, remoteStatic, nullptr)) return false;
  // psk: the preshared key (zero when none) goes in last, then an empty payload proves it all.
  Key out[3];
  kdf(s.chainingKey, psk, out);
  s.chainingKey = out[0];
  mixHash(s.hash, out[1]);
  aeadSeal(out[2], 0, Bytes(), s.hash, msg + kEmpty);
  mixHash(s.hash, Bytes(msg + kEmpty, kAeadTag));
  for (Key& k : out) wipe(k);
  hs = s;
  return true;
}

bool consumeResponse(Handshake& hs, const Identity& local, const Key& psk, const uint8_t* msg) {
  using namespace response;
  Handshake s = hs;
  std::memcpy(s.remoteEphemeral.data(), msg + kEphemeral, 32);
  s.remoteIndex = loadLe32(msg + kSender);
  mixKey(s.chainingKey, s.remoteEphemeral);
  mixHash(s.hash, s.remoteEphemeral);
  // This matches the responder's steps: our ephemeral against theirs gives ee, and our static key
  // against their ephemeral gives the same se value.
  if (!mixDh(s.chainingKey, s.localEphemeral, s.remoteEphemeral, nullptr)) return false;
  if (!mixDh(s.chainingKey, local.priv, s.remoteEphemeral, nullptr)) return false;
  Key out[3];
  kdf(s.chainingKey, psk, out);
  s.chainingKey = out[0];
  mixHash(s.hash, out[1]);
  // The plaintext is empty, so this buffer is never filled. It only gives aeadOpen a place to
  // write.
  uint8_t empty[1];
  bool ok = aeadOpen(out[2], 0, Bytes(msg + kEmpty, kAeadTag), s.hash, empty);
  for (Key& k : out) wipe(k);
  if (!ok) return false;
  mixHash(s.hash, Bytes(msg + kEmpty, kAeadTag));
  hs = s;
  return true;
}

// KDF2 of the final chaining key with empty input. The initiator sends with the first output and
// the responder receives with it, so each side's send key is the other side's receive key.
TransportKeys deriveTransportKeys(const Handshake& hs, bool initiator) {
  Key out[2];
  kdf(hs.chainingKey, Bytes(), out);
  TransportKeys keys;
  keys.send = initiator ? out[0] : out[1];
  keys.receive = initiator ? out[1] : out[0];
  wipe(out[0]);
  wipe(out[1]);
  return keys;
}

}  // namespace wg
