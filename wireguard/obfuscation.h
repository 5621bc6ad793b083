// The obfuscation extensions: junk datagrams before each initiation, random prefixes on the
// handshake messages and replaced message-type values. Neutral values give plain WireGuard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace wg {

enum class MessageKind { invalid, initiation, response, cookie, transport };

struct Obfuscation {
  uint32_t jc = 0, jmin = 0, jmax = 0, s1 = 0, s2 = 0;
  std::array<uint32_t, 4> h{1, 2, 3, 4};
  std::array<bool, 4> hSet{};  // shown in the status dump only when configured

  // Says which values cannot be used together.
  base::Status validate() const;
  uint32_t headerOf(MessageKind k) const { return h[static_cast<int>(k) - 1]; }
  // The kind of a received datagram by its length and type field; `offset` is where the message
  // starts behind its random prefix.
  MessageKind classify(const uint8_t* data, size_t size, size_t& offset) const;
  // How many junk datagrams to send and the length of the next one.
  uint32_t junkLength() const;
};

}  // namespace wg
