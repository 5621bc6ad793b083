#include "wireguard/obfuscation.h"

#include "wireguard/constants.h"
#include "wireguard/crypto.h"
#include "wireguard/messages.h"

namespace wg {

base::Status Obfuscation::validate() const {
  if (jc > kMaxJunkCount) return base::fail("jc больше " + std::to_string(kMaxJunkCount));
  if (jmin > jmax) return base::fail("jmin больше jmax");
  if (jmax > kMaxDatagram) return base::fail("jmax больше размера датаграммы");
  // The prefixed initiation must still fit one datagram, so s1 is bounded by the room left after
  // the message.
  if (s1 > kMaxDatagram - initiation::kSize) return base::fail("s1 больше размера датаграммы");
  if (s2 > kMaxDatagram - response::kSize) return base::fail("s2 больше размера датаграммы");
  // Equal type values would leave classify unable to tell two kinds apart, so all four must differ
  // pairwise.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (h[i] == h[j]) return base::fail("значения h1…h4 должны различаться");
  return {};
}

MessageKind Obfuscation::classify(const uint8_t* data, size_t size, size_t& offset) const {
  offset = 0;
  // Each size comparison comes before its loadLe32, so the four-byte read stays inside the
  // datagram. Handshake kinds need the exact prefixed length, while transport needs only a
  // minimum.
  if (size == initiation::kSize + s1 && loadLe32(data + s1) == h[0]) {
    offset = s1;
    return MessageKind::initiation;
  }
  if (size == response::kSize + s2 && loadLe32(data + s2) == h[1]) {
    offset = s2;
    return MessageKind::response;
  }
  if (size == cookie::kSize && loadLe32(data) == h[2]) return MessageKind::cookie;
  if (size >= transport::kMinSize && loadLe32(data) == h[3]) return MessageKind::transport;
  return MessageKind::invalid;
}

uint32_t Obfuscation::junkLength() const {
  // jmin plus a uniform draw over the jmax - jmin + 1 values of the range; with the neutral
  // settings 0 and 0, the width is 1.
  return jmin + randomUniform(jmax - jmin + 1);
}

}  // namespace wg
