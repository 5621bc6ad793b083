// The send path: packets from the adapter, encrypted for the peer that owns their destination,
// out in batches; handshake initiations with their junk and keep-alives.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/check.h"
#include "wireguard/device_impl.h"
#include "wireguard/messages.h"

namespace wg {
namespace {

// The destination address of an IP packet, or false when it is not one.
bool destinationOf(const uint8_t* p, size_t len, bool& v6, const uint8_t*& addr) {
  // Only the version nibble and the minimum header length are checked; the destination sits at
  // byte 16 of an IPv4 header and byte 24 of an IPv6 header.
  if (len >= 20 && (p[0] >> 4) == 4) {
    v6 = false;
    addr = p + 16;
    return true;
  }
  if (len >= 40 && (p[0] >> 4) == 6) {
    v6 = true;
    addr = p + 24;
    return true;
  }
  return false;
}

}  // namespace

void DeviceImpl::sendTo(UdpSocket& sock, const Path& to, uint8_t* data, size_t size) {
  Datagram d{data, size, to};
  if (auto st = sock.send(std::span(&d, 1)); !st) logError(st.error().text());
}

size_t DeviceImpl::seal(Keypair& kp, uint8_t* packet, size_t len, uint8_t* out,
                        uint64_t counter) const {
  // Pad to a multiple of 16 so lengths leak less, but never past the MTU: a padded packet the
  // path cannot carry would be worse than the leak.
  size_t mtu = static_cast<size_t>(tun_->mtu());
  // Rounds up to the padding multiple, e.g. 100 bytes becomes 112 with a multiple of 16; with an
  // MTU of 1420 a 1415-byte packet would round to 1424, so it is clamped to 1420 instead.
  size_t padded = (len + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple;
  if (len <= mtu && padded > mtu) padded = mtu;
  // A packet already longer than the MTU keeps its rounded-up size and is never shrunk below its
  // own length.
  if (padded < len) padded = len;
  DCHECK(padded - len < kPaddingMultiple);
  // The padding bytes are written in place behind the packet, so the caller must provide at least
  // kPaddingMultiple writable bytes after it.
  std::memset(packet + len, 0, padded - len);
  storeLe32(out, obf_.headerOf(MessageKind::transport));
  storeLe32(out + transport::kReceiver, kp.remoteIndex);
  storeLe64(out + transport::kCounter, counter);
  // The sealed payload lands right after the header in `out`, and the returned size counts header,
  // padded payload and tag.
  aeadSeal(kp.send, counter, Bytes(packet, padded), Bytes(), out + transport::kHeader);
  return transport::kHeader + padded + kAeadTag;
}

void DeviceImpl::noteSent(Peer& peer, bool data, SteadyTime now) {
  peer.lastSent = now;
  peer.keepaliveDue.reset();
  // The deadline is set only when none is pending, so a steady stream of data does not keep
  // pushing it back; it is counted from the first data sent since the last reset.
  if (data && !peer.newHandshakeDue)
    peer.newHandshakeDue = now + timers_.keepalive + timers_.rekeyTimeout;
}

// The send thread's buffers: what the adapter hands over, and the datagrams sealed from it,
// which leave whenever the batch is full.
struct DeviceImpl::SendBatch {
  // Each sealed slot has room for the header, a full-MTU packet, the largest padding and the tag;
  // sendPacket drops anything that would not fit.
  explicit SendBatch(size_t mtu)
      : slot(transport::kHeader + mtu + kPaddingMultiple + kAeadTag),
        input(kBatch * kReadSlot),
        sealed(kBatch * slot),
        bufs(kBatch) {
    for (size_t i = 0; i < kBatch; ++i)
      bufs[i] = std::span(input.data() + i * kReadSlot, kReadSlot - kPaddingMultiple);
    wantHandshake.reserve(kBatch);
  }
  // A packet from the adapter, a large segment included; padding goes in place behind it.
  static constexpr size_t kReadSlot = kMaxPacket + 40 + kPaddingMultiple;
  const size_t slot;  // one sealed datagram
  std::vector<uint8_t> input, sealed;
  std::vector<std::span<uint8_t>> bufs;
  size_t sizes[kBatch];
  platform::Offload offloads[kBatch];
  Datagram out[kBatch];
  size_t count = 0;
  std::vector<Peer*> wantHandshake;
};

void DeviceImpl::flushBatch(SendBatch& b, UdpSocket& sock) {
  if (b.count == 0) return;
  // On failure the batch is logged and dropped, not retried; count resets either way so the slots
  // are reused.
  if (auto st = sock.send(std::span(b.out, b.count)); !st) logError(st.error().text());
  b.count = 0;
}

void DeviceImpl::sendPacket(SendBatch& b, std::span<uint8_t> packet, UdpSocket& sock,
                            SteadyTime now) {
  bool v6;
  const uint8_t* dst;
  if (!destinationOf(packet.data(), packet.size(), v6, dst)) return;
  // Larger than the adapter's MTU: the system never hands such a packet over whole.
  if (transport::kHeader + packet.size() + kPaddingMultiple + kAeadTag > b.slot) return;
  Peer* peer = allowed_.lookup(v6, dst);
  if (!peer) return;
  std::shared_ptr<Keypair> kp;
  Path to;
  uint64_t counter = 0;
  {
    std::lock_guard pl(peer->mu);
    kp = peer->sendingKeypair(now, timers_.rejectAfter);
    bool haveEndpoint = peer->endpoint.has_value();
    if (haveEndpoint) to = peer->path();
    // Without keys or an endpoint the packet is held for flushStaged; when the queue is full the
    // oldest packet is dropped, and room for the transport header is reserved in front so sealing
    // can later happen in place.
    if (!kp || !haveEndpoint) {
      if (peer->staged.size() >= kMaxStagedPackets) peer->staged.erase(peer->staged.begin());
      auto& held = peer->staged.emplace_back(transport::kHeader + packet.size());
      std::memcpy(held.data() + transport::kHeader, packet.data(), packet.size());
      // The same peer may be pushed many times per batch; sendInitiation's rekeyTimeout check (the
      // `now` passed is the same for the whole batch) lets only the first of them send.
      b.wantHandshake.push_back(peer);
      return;
    }
    // The counter is reserved under the lock but the sealing happens outside it, so two threads
    // never seal with the same counter.
    counter = kp->sendCounter.fetch_add(1, std::memory_order_relaxed);
    if (kp->initiator && now - kp->created >= timers_.rekeyAfter) b.wantHandshake.push_back(peer);
    if (counter >= kRekeyAfterMessages) b.wantHandshake.push_back(peer);
    noteSent(*peer, true, now);
  }
  // Flushing first makes slot 0 free again, so the slot computed below always lies inside
  // `sealed`.
  if (b.count == kBatch) flushBatch(b, sock);
  uint8_t* slot = b.sealed.data() + b.count * b.slot;
  // The padding goes over the bytes behind the packet: the next piece's payload when the packet
  // was cut from a segment, put back once sealed.
  uint8_t behind[kPaddingMultiple];
  // When the packet is a piece cut from a larger segment, these bytes are the start of the next
  // piece, so they are saved before padding overwrites them and restored after sealing.
  std::memcpy(behind, packet.data() + packet.size(), kPaddingMultiple);
  size_t len = seal(*kp, packet.data(), packet.size(), slot, counter);
  std::memcpy(packet.data() + packet.size(), behind, kPaddingMultiple);
  peer->txBytes.fetch_add(len, std::memory_order_relaxed);
  b.out[b.count++] = Datagram{slot, len, to};
}

void DeviceImpl::tunLoop(std::stop_token stop) {
  SendBatch b(static_cast<size_t>(tun_->mtu()));
  platform::SegmentCutter cutter;
  while (!stop.stop_requested()) {
    try {
      // The timeout bounds how long a stop request can wait; a read error is logged and followed
      // by a pause that a stop can also end.
      auto n = tun_->readSegments(b.bufs, b.sizes, b.offloads, std::chrono::milliseconds(100));
      if (!n) {
        logError(n.error().text());
        base::sleepFor(stop, std::chrono::milliseconds(100));
        continue;
      }
      if (*n == 0) continue;
      // Without a bound socket the packets just read are discarded.
      auto sock = socket();
      if (!sock) continue;
      SteadyTime now = std::chrono::steady_clock::now();
      b.wantHandshake.clear();
      // The shared lock keeps apply from changing peers or allowed IPs while this batch is routed
      // and sealed.
      std::shared_lock lock(configMu_);
      for (size_t i = 0; i < *n; ++i) {
        if (!cutter.start(b.bufs[i].first(b.sizes[i]), b.offloads[i])) continue;
        for (auto packet = cutter.next(); !packet.empty(); packet = cutter.next())
          sendPacket(b, packet, *sock, now);
      }
      flushBatch(b, *sock);
      // Initiations go out only after the data batch has been sent, and outside any peer lock,
      // since sendInitiation takes the peer's lock itself.
      for (Peer* peer : b.wantHandshake) sendInitiation(*peer, false, *sock, now);
    } catch (const std::exception& e) {
      logError(e.what());
    }
  }
}

void DeviceImpl::sendInitiation(Peer& peer, bool retry, UdpSocket& sock, SteadyTime now) {
  if (!haveIdentity_) return;
  std::vector<uint8_t> msg(obf_.s1 + initiation::kSize);
  Path to;
  {
    std::lock_guard pl(peer.mu);
    if (!peer.endpoint) return;
    // A retry skips the rate limit; otherwise an initiation is sent at most once per rekeyTimeout,
    // and a peer that never sent one (lastInitiationSent still zero) is always allowed.
    if (!retry && now - peer.lastInitiationSent < timers_.rekeyTimeout &&
        peer.lastInitiationSent != SteadyTime{})
      return;
    // attemptStarted marks only the first initiation of a series, so tickPeer's give-up after
    // rekeyAttempt counts from there across all retries.
    if (!peer.initiationPending) peer.attemptStarted = now;
    // The replaced initiation's index is freed, so a late response to it finds no peer.
    if (peer.initiationPending) indices_.remove(peer.hs.localIndex);
    uint32_t index = indices_.reserve(&peer);
    Key ephemeral = generatePrivate();
    uint8_t* m = msg.data() + obf_.s1;
    bool ok = createInitiation(peer.hs, identity_, peer.publicKey, ephemeral,
                               tai64n(std::chrono::system_clock::now()), index,
                               obf_.headerOf(MessageKind::initiation), m);
    wipe(ephemeral);
    if (!ok) {
      indices_.remove(index);
      peer.initiationPending = false;
      return;
    }
    peer.cookies.addMacs(m, initiation::kSize, now);
    peer.initiationPending = true;
    peer.lastInitiationSent = now;
    // The jitter is drawn from 0 up to and including kMaxTimerJitter milliseconds.
    peer.retransmitAt = now + timers_.rekeyTimeout +
                        std::chrono::milliseconds(randomUniform(kMaxTimerJitter.count() + 1));
    to = peer.path();
  }
  // The s1 prefix is filled with random bytes after the lock is released; the message itself
  // starts at offset s1.
  randomBytes(std::span(msg.data(), obf_.s1));
  // The junk and the initiation leave in as few sends as a bounded buffer allows, in order.
  constexpr size_t kJunkBuffer = 128 << 10;  // above the largest datagram
  // Example: jc = 3 and jmax = 100 give a 300-byte buffer; larger settings are capped at
  // kJunkBuffer and sent in several batches.
  std::vector<uint8_t> junk(std::min(size_t(obf_.jc) * obf_.jmax, kJunkBuffer));
  std::array<Datagram, kBatch> out;
  size_t count = 0, used = 0;
  auto flush = [&] {
    if (auto st = sock.send(std::span(out.data(), count)); !st) logError(st.error().text());
    count = used = 0;
  };
  for (uint32_t i = 0; i < obf_.jc; ++i) {
    uint32_t len = obf_.junkLength();
    // Flushing at kBatch - 1 keeps one free entry, so the initiation always fits after the last
    // junk datagram and the junk always goes out before it.
    if (count == kBatch - 1 || used + len > junk.size()) flush();
    randomBytes(std::span(junk.data() + used, len));
    out[count++] = Datagram{junk.data() + used, len, to};
    used += len;
  }
  out[count++] = Datagram{msg.data(), msg.size(), to};
  flush();
}

void DeviceImpl::sendKeepalive(Peer& peer, UdpSocket& sock, SteadyTime now) {
  uint8_t buf[transport::kHeader + kAeadTag];
  std::shared_ptr<Keypair> kp;
  Path to;
  uint64_t counter = 0;
  {
    std::lock_guard pl(peer.mu);
    kp = peer.sendingKeypair(now, timers_.rejectAfter);
    // No endpoint means nothing is sent and no initiation is attempted either.
    if (!peer.endpoint) return;
    to = peer.path();
    if (kp) {
      counter = kp->sendCounter.fetch_add(1, std::memory_order_relaxed);
      noteSent(peer, false, now);
    }
  }
  // Without a usable keypair, the keep-alive is replaced by a rate-limited initiation.
  if (!kp) {
    sendInitiation(peer, false, sock, now);
    return;
  }
  // A keep-alive is an empty payload: length 0 needs no padding, so only header and tag are
  // written.
  size_t len = seal(*kp, buf + transport::kHeader, 0, buf, counter);
  peer.txBytes.fetch_add(len, std::memory_order_relaxed);
  sendTo(sock, to, buf, len);
}

void DeviceImpl::flushStaged(Peer& peer, UdpSocket& sock, SteadyTime now) {
  std::vector<std::vector<uint8_t>> staged;
  std::shared_ptr<Keypair> kp;
  Path to;
  std::vector<uint64_t> counters;
  {
    std::lock_guard pl(peer.mu);
    kp = peer.sendingKeypair(now, timers_.rejectAfter);
    if (!kp || !peer.endpoint) return;
    to = peer.path();
    // Swapping under the lock empties the peer's queue at once, so packets staged by sendPacket
    // from now on wait for the next flush.
    staged.swap(peer.staged);
    for (size_t i = 0; i < staged.size(); ++i)
      counters.push_back(kp->sendCounter.fetch_add(1, std::memory_order_relaxed));
    // Only a non-empty queue counts as data for the new-handshake deadline; the keep-alive case
    // reserves its single counter right after.
    noteSent(peer, !staged.empty(), now);
    if (staged.empty()) counters.push_back(kp->sendCounter.fetch_add(1, std::memory_order_relaxed));
  }
  if (staged.empty()) {
    // Nothing waited: a keep-alive confirms the new keys to the responder.
    uint8_t buf[transport::kHeader + kAeadTag];
    size_t len = seal(*kp, buf + transport::kHeader, 0, buf, counters[0]);
    peer.txBytes.fetch_add(len, std::memory_order_relaxed);
    sendTo(sock, to, buf, len);
    return;
  }
  std::vector<Datagram> out;
  for (size_t i = 0; i < staged.size(); ++i) {
    auto& held = staged[i];
    size_t len = held.size() - transport::kHeader;
    // The buffer is grown behind the packet to hold padding and tag, since staged packets were
    // stored with only the header room.
    held.resize(transport::kHeader + len + kPaddingMultiple + kAeadTag);
    size_t total = seal(*kp, held.data() + transport::kHeader, len, held.data(), counters[i]);
    peer.txBytes.fetch_add(total, std::memory_order_relaxed);
    out.push_back(Datagram{held.data(), total, to});
  }
  // All staged packets go out in one send, in the order they were staged.
  if (auto st = sock.send(out); !st) logError(st.error().text());
}

}  // namespace wg
