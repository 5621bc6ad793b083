// mac1/mac2 on handshake messages and the cookie reply that answers them while under load.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "wireguard/crypto.h"

namespace wg {

using SteadyTime = std::chrono::steady_clock::time_point;
using Cookie = std::array<uint8_t, 16>;

// The receiving side: checks the MACs of messages addressed to our static key and issues
// cookies bound to the sender's address.
class CookieChecker {
 public:
  void init(const Key& localPub);
  bool checkMac1(const uint8_t* msg, size_t size) const;
  // `source` is the sender's address bytes followed by its port in network order.
  bool checkMac2(const uint8_t* msg, size_t size, Bytes source, SteadyTime now);
  // Writes the cookie reply to `msg` into out[0..64).
  void createReply(const uint8_t* msg, size_t size, uint32_t receiverIndex, Bytes source,
                   uint32_t type, SteadyTime now, uint8_t* out);
  // The same with the secret and nonce given, for known-answer tests.
  void createReplyWith(const Key& secret, std::span<const uint8_t, 24> nonce, const uint8_t* msg,
                       size_t size, uint32_t receiverIndex, Bytes source, uint32_t type,
                       uint8_t* out) const;

 private:
  Cookie cookieFor(Bytes source, SteadyTime now);
  Key mac1Key_{};
  Key cookieKey_{};
  std::mutex mu_;  // the rotating secret, read by every receive thread that answers under load
  Key secret_{};
  SteadyTime secretSet_{};
  bool haveSecret_ = false;
};

// The sending side, per peer: adds mac1 (and mac2 while a fresh cookie is held) and takes in
// cookie replies.
class CookieGenerator {
 public:
  void init(const Key& remotePub);
  void addMacs(uint8_t* msg, size_t size, SteadyTime now);
  bool consumeReply(const uint8_t* reply, SteadyTime now);

 private:
  Key mac1Key_{};
  Key cookieKey_{};
  std::mutex mu_;  // guards what follows: the send path adds macs while a reply is taken in
  Mac lastMac1_{};
  bool haveLastMac1_ = false;
  Cookie cookie_{};
  SteadyTime cookieSet_{};
  bool haveCookie_ = false;
};

}  // namespace wg
