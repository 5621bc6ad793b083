// The far end of the device in the receive path's fuzz target and tests: a peer with fixed keys
// that builds well-formed handshake, cookie and transport messages (for the fuzzer to bend, so its
// bytes reach the code behind the type, length and mac1 checks) and takes in what the device
// sends back; and a socket that keeps what the device sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/udp/udp.h"
#include "wireguard/cookie.h"
#include "wireguard/noise.h"
#include "wireguard/obfuscation.h"

namespace wg::testing {

// Stops the program when the device breaks a rule of the protocol.
void require(bool holds, const char* rule);

// The key pair whose private key is 32 bytes of `fill`.
Identity fixedIdentity(uint8_t fill);

// Keeps what the device sends, in order.
class CaptureSocket final : public platform::UdpSocket {
 public:
  uint16_t port() const override { return 51820; }
  base::Result<size_t> receive(std::span<platform::Datagram>, std::chrono::milliseconds) override {
    return size_t(0);
  }
  base::Status send(std::span<const platform::Datagram> batch) override {
    for (const platform::Datagram& d : batch) sent.emplace_back(d.data, d.data + d.size);
    return {};
  }
  std::vector<std::vector<uint8_t>> sent;
};

// The keys of one completed handshake, seen from the peer.
struct Session {
  TransportKeys keys;
  uint32_t remoteIndex = 0;
  uint64_t nextCounter = 0;
};

enum class Timestamp { fresh, repeated, older };

class TestPeer {
 public:
  TestPeer(const Identity& self, const Key& devicePub, const Obfuscation& obf);

  void setPsk(const Key& psk) { psk_ = psk; }

  // Handshake messages: the datagram with its prefix, and the offset of the message in it. The
  // MACs are left for addMacs, so the fuzzer can change the body before they are added.
  struct Handshake {
    std::vector<uint8_t> datagram;
    size_t offset = 0;
    std::span<uint8_t> message() { return std::span(datagram).subspan(offset); }
  };
  Handshake initiation(Timestamp age);
  // Answers the device's latest initiation, and keeps the keys that answer gives.
  std::optional<Handshake> response();
  // mac1 for the device's key; mac2 while the peer holds a cookie of the device's.
  void addMacs(std::span<uint8_t> message, SteadyTime now);

  // A cookie reply to the device's latest handshake message, as if the peer were under load.
  std::optional<std::vector<uint8_t>> cookieReply(std::span<const uint8_t, 24> nonce) const;

  // `inner` sealed under the newest session (or the one before); the counter is `counter`, or the
  // session's next one when none is given.
  std::optional<std::vector<uint8_t>> transport(bool previous, std::optional<uint64_t> counter,
                                                std::span<const uint8_t> inner);

  // Takes in one datagram the device sent.
  void hear(std::span<const uint8_t> datagram, SteadyTime now);

 private:
  void startSession(const wg::Handshake& hs, bool initiator);

  const Identity self_;
  const Key devicePub_;
  const Obfuscation obf_;
  Key psk_{};
  CookieGenerator macs_;       // ours, on what we send to the device
  CookieChecker cookieMaker_;  // the replies we make as if under load
  uint32_t nextIndex_ = 0x100;
  uint8_t nextEphemeral_ = 0;
  uint64_t second_ = 1;  // of our latest initiation's timestamp

  std::optional<wg::Handshake> ours_;         // our initiation awaiting the device's answer
  std::optional<ConsumedInitiation> theirs_;  // the device's initiation awaiting ours
  std::vector<uint8_t> lastDeviceHandshake_;  // the message, without its prefix
  std::optional<Session> current_, previous_;
};

}  // namespace wg::testing
