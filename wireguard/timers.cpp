// The timer-driven part of the state machine: handshake retransmission and give-up, keep-alives,
// the new handshake when replies stop, persistent keep-alive and the zeroing of old keys.
#include "wireguard/device_impl.h"

namespace wg {

void DeviceImpl::timerLoop(std::stop_token stop) {
  // The loop wakes at least every 100 ms, or more often when rekeyTimeout is short, e.g. every 50
  // ms for a 500 ms timeout.
  auto period = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100),
                                                    timers_.rekeyTimeout / 10);
  while (base::sleepFor(stop, period)) {
    try {
      auto sock = socket();
      if (!sock) continue;
      std::shared_lock lock(configMu_);
      tick(std::chrono::steady_clock::now(), *sock);
    } catch (const std::exception& e) {
      logError(e.what());
    }
  }
}

void DeviceImpl::tick(SteadyTime now, UdpSocket& sock) {
  for (auto& [key, peer] : peers_) tickPeer(*peer, now, sock);
}

void DeviceImpl::tickPeer(Peer& peer, SteadyTime now, UdpSocket& sock) {
  bool retransmit = false, initiate = false, keepalive = false;
  {
    std::lock_guard pl(peer.mu);
    // Give-up is checked only when a retransmit falls due, and counts from the first initiation of
    // the series.
    if (peer.initiationPending && now >= peer.retransmitAt) {
      if (now - peer.attemptStarted >= timers_.rekeyAttempt) {
        // Give up: drop what waited for this handshake.
        indices_.remove(peer.hs.localIndex);
        peer.initiationPending = false;
        peer.staged.clear();
        peer.newHandshakeDue.reset();
      } else {
        retransmit = true;
      }
    }
    if (peer.keepaliveDue && now >= *peer.keepaliveDue) {
      peer.keepaliveDue.reset();
      keepalive = true;
    }
    if (peer.newHandshakeDue && now >= *peer.newHandshakeDue) {
      peer.newHandshakeDue.reset();
      initiate = true;
    }
    // The interval is in seconds and is measured from the last packet sent of any kind.
    if (peer.persistentKeepalive && peer.endpoint &&
        now - peer.lastSent >= std::chrono::seconds(peer.persistentKeepalive))
      keepalive = true;
    // Keys are dropped three rejectAfter periods after the last handshake.
    if (peer.lastHandshake && now - *peer.lastHandshake >= 3 * timers_.rejectAfter) {
      peer.lastHandshake.reset();
      peer.dropKeypairs(indices_);
    }
  }
  // The sends happen after the lock is released because sendInitiation and sendKeepalive lock
  // peer.mu themselves.
  if (retransmit) sendInitiation(peer, true, sock, now);
  if (initiate) sendInitiation(peer, false, sock, now);
  if (keepalive) sendKeepalive(peer, sock, now);
}

}  // namespace wg
