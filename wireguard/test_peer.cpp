/*
 * Plays the remote end of a handshake with fixed inputs: ephemeral keys are filled from a counter,
 * indices count up from 0x100 and timestamps come from a second counter, so the same sequence of
 * calls gives the same bytes. Messages the peer builds go out through initiation, response,
 * cookieReply and transport; messages from the device come back in through hear, which records the
 * device's initiation for response, completes the peer's own pending initiation, or takes in a
 * cookie for addMacs. response needs a device initiation heard first, and transport needs a
 * session from response or from a matching response heard.
 */
#include "wireguard/test_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "wireguard/messages.h"

namespace wg::testing {
namespace {

// TAI64N of second `n`: a label that grows with n.
Tai64n secondsLabel(uint64_t n) {
  Tai64n out{};
  // Writes 2^62 + n big-endian into the first eight bytes and leaves the nanoseconds zero, e.g. n
  // = 1 gives 40 00 00 00 00 00 00 01.
  uint64_t secs = (uint64_t(1) << 62) + n;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(secs >> (56 - 8 * i));
  return out;
}

}  // namespace

void require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "the device broke a rule: %s\n", rule);
  // Aborting instead of returning makes any broken rule end a fuzz run as a crash.
  std::abort();
}

Identity fixedIdentity(uint8_t fill) {
  Identity id;
  id.priv.fill(fill);
  id.pub = publicFrom(id.priv);
  return id;
}

TestPeer::TestPeer(const Identity& self, const Key& devicePub, const Obfuscation& obf)
    : self_(self), devicePub_(devicePub), obf_(obf) {
  macs_.init(devicePub);
  cookieMaker_.init(self.pub);
}

TestPeer::Handshake TestPeer::initiation(Timestamp age) {
  // Ephemeral keys and indices are fixed sequences, so that a run depends on its input alone.
  Key ephemeral{};
  // The counter is pre-incremented, so the first key is all ones; after 255 keys the uint8_t wraps
  // and keys repeat.
  ephemeral.fill(++nextEphemeral_);
  // second_ starts at 1, so the first fresh initiation carries second 2; repeated reuses the last
  // second, older goes one below it.
  if (age == Timestamp::fresh) ++second_;
  Tai64n stamp = secondsLabel(age == Timestamp::older ? second_ - 1 : second_);
  Handshake out{std::vector<uint8_t>(obf_.s1 + initiation::kSize), obf_.s1};
  wg::Handshake hs;
  require(createInitiation(hs, self_, devicePub_, ephemeral, stamp, nextIndex_++,
                           obf_.headerOf(MessageKind::initiation), out.message().data()),
          "fixed keys make an initiation");
  // Only the newest initiation is kept, so a response to an earlier one is ignored by hear.
  ours_ = hs;
  return out;
}

std::optional<TestPeer::Handshake> TestPeer::response() {
  if (!theirs_) return std::nullopt;
  Key ephemeral{};
  ephemeral.fill(++nextEphemeral_);
  Handshake out{std::vector<uint8_t>(obf_.s2 + response::kSize), obf_.s2};
  wg::Handshake hs = theirs_->hs;
  require(createResponse(hs, devicePub_, psk_, ephemeral, nextIndex_++,
                         obf_.headerOf(MessageKind::response), out.message().data()),
          "fixed keys make a response");
  // The peer answers as responder, so the new session's keys are derived with initiator set to
  // false.
  startSession(hs, false);
  return out;
}

void TestPeer::addMacs(std::span<uint8_t> message, SteadyTime now) {
  macs_.addMacs(message.data(), message.size(), now);
}

std::optional<std::vector<uint8_t>> TestPeer::cookieReply(
    std::span<const uint8_t, 24> nonce) const {
  // Without a handshake heard from the device there is nothing to bind a cookie to.
  if (lastDeviceHandshake_.empty()) return std::nullopt;
  // The secret only decides the cookie's value; the device cannot tell one from another.
  Key secret{};
  uint8_t source[6] = {192, 0, 2, 1, 0xca, 0x6c};
  std::vector<uint8_t> out(cookie::kSize);
  // The sender index sits at the same place in both handshake messages.
  cookieMaker_.createReplyWith(secret, nonce, lastDeviceHandshake_.data(),
                               lastDeviceHandshake_.size(),
                               loadLe32(lastDeviceHandshake_.data() + initiation::kSender),
                               Bytes(source), obf_.headerOf(MessageKind::cookie), out.data());
  return out;
}

std::optional<std::vector<uint8_t>> TestPeer::transport(bool previous,
                                                        std::optional<uint64_t> counter,
                                                        std::span<const uint8_t> inner) {
  std::optional<Session>& s = previous ? previous_ : current_;
  if (!s) return std::nullopt;
  uint64_t n = counter.value_or(s->nextCounter);
  // An explicit counter below the next one does not move it back: with next 5, counter 2 leaves
  // next at 5, counter 9 sets it to 10.
  s->nextCounter = std::max(s->nextCounter, n + 1);
  std::vector<uint8_t> out(transport::kHeader + inner.size() + kAeadTag);
  storeLe32(out.data(), obf_.headerOf(MessageKind::transport));
  storeLe32(out.data() + transport::kReceiver, s->remoteIndex);
  storeLe64(out.data() + transport::kCounter, n);
  aeadSeal(s->keys.send, n, inner, Bytes(), out.data() + transport::kHeader);
  return out;
}

void TestPeer::hear(std::span<const uint8_t> datagram, SteadyTime now) {
  size_t offset;
  const uint8_t* msg;
  switch (obf_.classify(datagram.data(), datagram.size(), offset)) {
    case MessageKind::initiation:
      msg = datagram.data() + offset;
      require(cookieMaker_.checkMac1(msg, initiation::kSize), "an initiation carries mac1");
      theirs_ = consumeInitiation(self_, msg);
      require(theirs_ && theirs_->remoteStatic == devicePub_, "an initiation opens");
      lastDeviceHandshake_.assign(msg, msg + initiation::kSize);
      return;
    case MessageKind::response:
      msg = datagram.data() + offset;
      require(cookieMaker_.checkMac1(msg, response::kSize), "a response carries mac1");
      // The response is recorded even when it does not match, so cookieReply can still answer it.
      lastDeviceHandshake_.assign(msg, msg + response::kSize);
      // Only the initiation sent last can be answered: each one replaces the one before.
      if (!ours_ || loadLe32(msg + response::kReceiver) != ours_->localIndex) return;
      require(consumeResponse(*ours_, self_, psk_, msg), "a response to our initiation opens");
      startSession(*ours_, true);
      ours_.reset();
      return;
    case MessageKind::cookie:
      macs_.consumeReply(datagram.data(), now);
      return;
    case MessageKind::transport:
    case MessageKind::invalid:
      return;
  }
}

void TestPeer::startSession(const wg::Handshake& hs, bool initiator) {
  // The previous session is overwritten, so at most two sessions are kept.
  previous_ = std::move(current_);
  current_ = Session{deriveTransportKeys(hs, initiator), hs.remoteIndex, 0};
}

}  // namespace wg::testing
