// One remote peer: its keys, endpoint, handshake in progress, keypairs and timer state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/ip.h"
#include "platform/udp/udp.h"
#include "wireguard/cookie.h"
#include "wireguard/index_table.h"
#include "wireguard/keypair.h"
#include "wireguard/noise.h"

namespace wg {

struct Peer {
  explicit Peer(const Key& pub) : publicKey(pub) { cookies.init(pub); }

  const Key publicKey;
  CookieGenerator cookies;
  std::atomic<uint64_t> txBytes{0};
  std::atomic<uint64_t> rxBytes{0};
  std::atomic<int64_t> lastHandshakeNs{0};  // wall clock, 0 before the first

  std::mutex mu;  // guards everything below
  Key psk{};
  std::optional<platform::Endpoint> endpoint;
  platform::LocalAddr local;  // ours the peer last wrote to; replies leave from it

  // Where to send; only with an endpoint.
  platform::Path path() const { return {*endpoint, local}; }
  // Answers follow the peer to the path its latest authentic message came by.
  void roamTo(const platform::Path& p) {
    endpoint = p.peer;
    local = p.local;
  }
  uint16_t persistentKeepalive = 0;

  bool initiationPending = false;  // our initiation awaits its response
  Handshake hs;
  Tai64n lastTimestamp{};
  SteadyTime lastInitiationAccepted{};
  SteadyTime lastInitiationSent{};
  SteadyTime attemptStarted{};
  SteadyTime retransmitAt{};

  std::shared_ptr<Keypair> previous, current, next;
  std::optional<SteadyTime> lastHandshake;  // steady time of the newest keypair
  bool rekeyRequested = false;              // by the receive path for the current keypair

  SteadyTime lastSent{};
  std::optional<SteadyTime> keepaliveDue;     // a received packet wants an answer by then
  std::optional<SteadyTime> newHandshakeDue;  // data went out and nothing came back by then

  // Packets held until a keypair exists, each with room for the header, padding and tag.
  std::vector<std::vector<uint8_t>> staged;

  void dropKeypairs(IndexTable& indices);
  // Drops every keypair and the pending handshake; their indices leave `indices`.
  void clearKeys(IndexTable& indices);
  // Makes `kp` current, moving the old one to previous.
  void rotateTo(std::shared_ptr<Keypair> kp, IndexTable& indices);
  // The keypair to send with, or null.
  std::shared_ptr<Keypair> sendingKeypair(SteadyTime now, std::chrono::milliseconds rejectAfter);
};

}  // namespace wg
