// The Noise_IKpsk2 handshake: building and consuming initiation and response messages and
// deriving the transport keys. Ephemeral keys and timestamps come in from the caller, so the
// same code runs with fixed values in known-answer tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "wireguard/crypto.h"

namespace wg {

using Tai64n = std::array<uint8_t, 12>;
Tai64n tai64n(std::chrono::system_clock::time_point t);

struct Identity {
  Key priv{};
  Key pub{};
};

// The running state of one handshake, on either side.
struct Handshake {
  Hash hash{};
  Key chainingKey{};
  Key localEphemeral{};
  Key remoteEphemeral{};
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
};

struct TransportKeys {
  Key send{};
  Key receive{};
};

// Writes the initiation up to its MACs (the caller adds them) with `type` as the type field.
bool createInitiation(Handshake& hs, const Identity& local, const Key& remoteStatic,
                      const Key& ephemeral, const Tai64n& now, uint32_t localIndex, uint32_t type,
                      uint8_t* msg);

struct ConsumedInitiation {
  Handshake hs;
  Key remoteStatic{};
  Tai64n timestamp{};
};
// Opens an initiation addressed to `local`; the caller then finds the peer by its static key.
std::optional<ConsumedInitiation> consumeInitiation(const Identity& local, const uint8_t* msg);

// Writes the response up to its MACs.
bool createResponse(Handshake& hs, const Key& remoteStatic, const Key& psk, const Key& ephemeral,
                    uint32_t localIndex, uint32_t type, uint8_t* msg);
// Opens a response to the initiation `hs` was built for; `hs` moves on only on success.
bool consumeResponse(Handshake& hs, const Identity& local, const Key& psk, const uint8_t* msg);

TransportKeys deriveTransportKeys(const Handshake& hs, bool initiator);

}  // namespace wg
