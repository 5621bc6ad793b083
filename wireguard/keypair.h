// The transport keys of one completed handshake and the window that rejects replayed counters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "wireguard/cookie.h"
#include "wireguard/crypto.h"

namespace wg {

struct Peer;

// Accepts each counter once, within 8128 counters behind the highest seen.
class ReplayWindow {
 public:
  bool accept(uint64_t counter);

 private:
  static constexpr uint64_t kWords = 128;
  uint64_t last_ = 0;
  std::array<uint64_t, kWords> bits_{};
};

struct Keypair {
  Key send{};
  Key receive{};
  std::atomic<uint64_t> sendCounter{0};
  ReplayWindow replay;  // touched by the receiving thread only
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
  bool initiator = false;
  SteadyTime created{};
  Peer* peer = nullptr;
  ~Keypair() {
    wipe(send);
    wipe(receive);
  }
};

}  // namespace wg
