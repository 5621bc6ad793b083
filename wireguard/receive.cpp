// The receive path: datagrams from the socket, classified, handshakes answered, transport
// messages decrypted in place and written to the adapter. Nothing here allocates per packet.
#include <cstring>
#include <vector>

#include "wireguard/device_impl.h"
#include "wireguard/messages.h"

namespace wg {
namespace {

// Each batch slot holds 65536 bytes, more than any UDP payload can be, so no datagram is cut
// short.
constexpr size_t kSlot = 65536;

// The sender's address and port in network order, what a cookie is bound to.
size_t sourceBytes(const Endpoint& from, uint8_t out[18]) {
  // An address of 32 bits fills 4 bytes and one of 128 bits fills 16, giving 6 or 18 bytes with
  // the port; port 51820 (0xCA6C) is written as 0xCA then 0x6C.
  size_t n = from.addr.bits() / 8;
  std::memcpy(out, from.addr.bytes.data(), n);
  out[n] = static_cast<uint8_t>(from.port >> 8);
  out[n + 1] = static_cast<uint8_t>(from.port);
  return n + 2;
}

// The length an IP packet declares, when it fits in `len` bytes; 0 otherwise.
size_t ipLength(const uint8_t* p, size_t len, bool& v6, const uint8_t*& source) {
  // IPv4 declares its total length, header included, at bytes 2 and 3. Below the 20-byte minimum
  // or past the decrypted data gives 0; a shorter declared length cuts off trailing padding.
  if (len >= 20 && (p[0] >> 4) == 4) {
    size_t total = size_t(p[2]) << 8 | p[3];
    v6 = false;
    source = p + 12;
    return total >= 20 && total <= len ? total : 0;
  }
  if (len >= 40 && (p[0] >> 4) == 6) {
    // IPv6 declares only the payload behind its fixed 40-byte header, so a payload length of 80
    // gives a total of 120.
    size_t total = 40 + (size_t(p[4]) << 8 | p[5]);
    v6 = true;
    source = p + 8;
    return total <= len ? total : 0;
  }
  return 0;
}

}  // namespace

void DeviceImpl::udpLoop(std::stop_token stop) {
  // One allocation for the whole loop; each slot is handed to the socket again before every
  // receive.
  std::vector<uint8_t> storage(kBatch * kSlot);
  Datagram in[kBatch];
  while (!stop.stop_requested()) {
    try {
      // The socket can be absent; the 100 ms sleep honours the stop token and waits without
      // spinning.
      auto sock = socket();
      if (!sock) {
        base::sleepFor(stop, std::chrono::milliseconds(100));
        continue;
      }
      for (size_t i = 0; i < kBatch; ++i) in[i] = Datagram{storage.data() + i * kSlot, kSlot, {}};
      // The 100 ms timeout bounds how long a stop request can wait on an idle socket.
      auto n = sock->receive(in, std::chrono::milliseconds(100));
      if (!n) {
        logError(n.error().text());
        base::sleepFor(stop, std::chrono::milliseconds(100));
        continue;
      }
      SteadyTime now = std::chrono::steady_clock::now();  // one reading serves the batch
      // Held in shared mode for the whole batch, so the configuration read below cannot change
      // halfway through it.
      std::shared_lock lock(configMu_);
      for (size_t i = 0; i < *n; ++i)
        platform::forEachSegment(in[i], [&](uint8_t* data, size_t size) {
          receiveDatagram(data, size, in[i].path, *sock, now);
        });
    } catch (const std::exception& e) {
      logError(e.what());
    }
    // Before the next batch reuses the storage the held packets lie in.
    flushWrites();
  }
}

void DeviceImpl::flushWrites() {
  if (auto st = tunWriter_.flush(); !st) logError(st.error().text());
}

void DeviceImpl::receiveDatagram(uint8_t* data, size_t size, const Path& from, UdpSocket& sock,
                                 SteadyTime now) {
  // Set by classify: the prefix length for handshakes and 0 for the other kinds, which are
  // therefore read from data directly.
  size_t offset;
  switch (obf_.classify(data, size, offset)) {
    case MessageKind::initiation:
      // The MACs are checked before the costly handshake step; the sender index taken from the
      // message is what a cookie reply is addressed to.
      if (checkHandshakeMacs(data + offset, initiation::kSize,
                             loadLe32(data + offset + initiation::kSender), from, sock, now))
        receiveInitiation(data + offset, from, sock, now);
      break;
    case MessageKind::response:
      if (checkHandshakeMacs(data + offset, response::kSize,
                             loadLe32(data + offset + response::kSender), from, sock, now))
        receiveResponse(data + offset, from, sock, now);
      break;
    case MessageKind::cookie:
      receiveCookie(data, now);
      break;
    case MessageKind::transport:
      receiveTransport(data, size, from, sock, now);
      break;
    case MessageKind::invalid:
      break;
  }
}

bool DeviceImpl::underLoad(SteadyTime now) {
  // A fixed one-second window whose counter restarts once the window has passed.
  if (now - loadSecond_ >= std::chrono::seconds(1)) {
    loadSecond_ = now;
    loadCount_ = 0;
  }
  // Passing kUnderLoadPerSecond in a window marks load for one second from that message, and each
  // further message over the limit pushes the end back; with a limit of 3, a fourth handshake at
  // time t keeps load on until t + 1 s.
  if (++loadCount_ > kUnderLoadPerSecond) underLoadUntil_ = now + std::chrono::seconds(1);
  return now < underLoadUntil_;
}

bool DeviceImpl::checkHandshakeMacs(uint8_t* msg, size_t size, uint32_t senderIndex,
                                    const Path& from, UdpSocket& sock, SteadyTime now) {
  // mac1 is always required, and only once a private key is set.
  if (!haveIdentity_ || !cookieChecker_.checkMac1(msg, size)) return false;
  // Without load, mac1 alone admits the message.
  if (!underLoad(now)) return true;
  uint8_t source[18];
  Bytes src(source, sourceBytes(from.peer, source));
  // Under load, only a mac2 made with a cookie bound to this source address is accepted; otherwise
  // the sender gets a cookie reply and the message is dropped.
  if (cookieChecker_.checkMac2(msg, size, src, now)) return true;
  uint8_t reply[cookie::kSize];
  cookieChecker_.createReply(msg, size, senderIndex, src, obf_.headerOf(MessageKind::cookie), now,
                             reply);
  sendTo(sock, from, reply, sizeof reply);
  return false;
}

void DeviceImpl::receiveInitiation(uint8_t* msg, const Path& from, UdpSocket& sock,
                                   SteadyTime now) {
  // The Noise work runs before any lock is taken; a message from an unknown static key is dropped
  // afterwards.
  auto consumed = consumeInitiation(identity_, msg);
  if (!consumed) return;
  auto it = peers_.find(consumed->remoteStatic);
  if (it == peers_.end()) return;
  Peer& peer = *it->second;
  // The response sits behind s2 random bytes; up to 512 bytes in all fit in the stack buffer.
  size_t total = obf_.s2 + response::kSize;
  uint8_t small[512];
  std::vector<uint8_t> large;
  uint8_t* buf = small;
  if (total > sizeof small) {
    large.resize(total);  // only with a very long prefix, and only per handshake
    buf = large.data();
  }
  {
    std::lock_guard pl(peer.mu);
    // TAI64N is big-endian, so byte order is time order; a timestamp equal to or older than the
    // last accepted one is dropped as a replay.
    if (std::memcmp(consumed->timestamp.data(), peer.lastTimestamp.data(), 12) <= 0) return;
    // SteadyTime{} means no initiation has been accepted yet; otherwise initiations closer
    // together than kInitiationInterval are ignored.
    if (peer.lastInitiationAccepted != SteadyTime{} &&
        now - peer.lastInitiationAccepted < kInitiationInterval)
      return;
    // Reserved before createResponse so the response can carry it, and removed again on failure so
    // the index does not leak.
    uint32_t index = indices_.reserve(&peer);
    Key ephemeral = generatePrivate();
    bool ok = createResponse(consumed->hs, peer.publicKey, peer.psk, ephemeral, index,
                             obf_.headerOf(MessageKind::response), buf + obf_.s2);
    wipe(ephemeral);
    if (!ok) {
      indices_.remove(index);
      return;
    }
    // Only a response that was built moves the replay and rate marks.
    peer.lastTimestamp = consumed->timestamp;
    peer.lastInitiationAccepted = now;
    // The MACs cover the response itself, starting behind the prefix.
    peer.cookies.addMacs(buf + obf_.s2, response::kSize, now);
    TransportKeys keys = deriveTransportKeys(consumed->hs, false);
    auto kp = std::make_shared<Keypair>();
    kp->send = keys.send;
    kp->receive = keys.receive;
    kp->localIndex = index;
    kp->remoteIndex = consumed->hs.remoteIndex;
    kp->initiator = false;
    kp->created = now;
    kp->peer = &peer;
    wipe(keys.send);
    wipe(keys.receive);
    // The keypair is stored as next, not current, until the initiator's first transport message
    // confirms it in receiveTransport; a replaced next loses its index.
    indices_.attach(index, kp);
    if (peer.next) indices_.remove(peer.next->localIndex);
    peer.next = std::move(kp);
    peer.roamTo(from);
    peer.lastHandshake = now;
    peer.lastHandshakeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    noteSent(peer, false, now);
  }
  // Done outside the lock, once the transport keys have been derived from the handshake copy.
  wipe(consumed->hs.chainingKey);
  // A fresh random prefix for each response, filled in after the message is complete.
  randomBytes(std::span(buf, obf_.s2));
  sendTo(sock, from, buf, total);
}

void DeviceImpl::receiveResponse(uint8_t* msg, const Path& from, UdpSocket& sock, SteadyTime now) {
  auto entry = indices_.find(loadLe32(msg + response::kReceiver));
  // Only an index of a pending handshake qualifies; an entry with a keypair belongs to a transport
  // session.
  if (!entry.peer || entry.keypair) return;
  Peer& peer = *entry.peer;
  {
    std::lock_guard pl(peer.mu);
    // Checked again under the lock, since the handshake may have finished or restarted after the
    // table lookup.
    if (!peer.initiationPending || peer.hs.localIndex != loadLe32(msg + response::kReceiver))
      return;
    // A failed consumeResponse leaves the handshake state as it was, so a bad response cannot
    // spoil the pending handshake.
    if (!consumeResponse(peer.hs, identity_, peer.psk, msg)) return;
    TransportKeys keys = deriveTransportKeys(peer.hs, true);
    auto kp = std::make_shared<Keypair>();
    kp->send = keys.send;
    kp->receive = keys.receive;
    kp->localIndex = peer.hs.localIndex;
    kp->remoteIndex = peer.hs.remoteIndex;
    kp->initiator = true;
    kp->created = now;
    kp->peer = &peer;
    wipe(keys.send);
    wipe(keys.receive);
    wipe(peer.hs.chainingKey);
    wipe(peer.hs.localEphemeral);
    indices_.attach(kp->localIndex, kp);
    peer.initiationPending = false;
    // The initiator is confirmed by the response itself, so its keypair becomes current at once.
    peer.rotateTo(std::move(kp), indices_);
    peer.roamTo(from);
    peer.lastHandshake = now;
    peer.newHandshakeDue.reset();
    peer.lastHandshakeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  }
  // Called after the peer lock is released.
  flushStaged(peer, sock, now);
}

void DeviceImpl::receiveCookie(const uint8_t* msg, SteadyTime now) {
  auto entry = indices_.find(loadLe32(msg + cookie::kReceiver));
  // Cookie messages carry no prefix; consumeReply decides whether the reply is authentic.
  if (entry.peer) entry.peer->cookies.consumeReply(msg, now);
}

void DeviceImpl::receiveTransport(uint8_t* msg, size_t size, const Path& from, UdpSocket& sock,
                                  SteadyTime now) {
  auto entry = indices_.find(loadLe32(msg + transport::kReceiver));
  if (!entry.keypair) return;
  Keypair& kp = *entry.keypair;
  // A keypair older than rejectAfter receives nothing, even while its index is still in the table.
  if (now - kp.created >= timers_.rejectAfter) return;
  uint64_t counter = loadLe64(msg + transport::kCounter);
  uint8_t* plain = msg + transport::kHeader;
  size_t sealed = size - transport::kHeader;
  // Decrypted in place over the ciphertext. The replay window is consulted only after
  // authentication, so an unauthenticated counter cannot move it.
  if (!aeadOpen(kp.receive, counter, Bytes(plain, sealed), Bytes(), plain)) return;
  if (!kp.replay.accept(counter)) return;
  size_t len = sealed - kAeadTag;
  Peer& peer = *kp.peer;
  bool rekey = false;
  {
    std::lock_guard pl(peer.mu);
    // The first authentic message on a responder's next keypair confirms it and makes it current.
    if (peer.next.get() == &kp) peer.rotateTo(entry.keypair, indices_);
    peer.roamTo(from);
    peer.newHandshakeDue.reset();
    // Only data asks for a keep-alive answer, and a deadline already set is not pushed back.
    if (len > 0 && !peer.keepaliveDue) peer.keepaliveDue = now + timers_.keepalive;
    // Only the initiator of the current keypair rekeys, once per keypair; with rejectAfter 180 s,
    // keepalive 10 s and rekeyTimeout 5 s, the first message after 165 s starts a handshake.
    if (peer.current.get() == &kp && kp.initiator && !peer.rekeyRequested &&
        now - kp.created >= timers_.rejectAfter - timers_.keepalive - timers_.rekeyTimeout) {
      peer.rekeyRequested = true;
      rekey = true;
    }
  }
  peer.rxBytes.fetch_add(size, std::memory_order_relaxed);
  // Sent after the peer lock is released.
  if (rekey) sendInitiation(peer, false, sock, now);
  if (len == 0) return;  // keep-alive
  bool v6;
  const uint8_t* source;
  size_t total = ipLength(plain, len, v6, source);
  // The inner source address must map to the same peer the keypair belongs to; truncated packets
  // and sources outside the peer's allowed addresses are dropped.
  if (total == 0 || allowed_.lookup(v6, source) != &peer) return;
  // Queued until flushWrites runs at the end of the datagram batch.
  if (auto st = tunWriter_.add(std::span(plain, total)); !st) logError(st.error().text());
}

}  // namespace wg
