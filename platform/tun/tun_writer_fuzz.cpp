// Packets from a peer go to the writer as the device hands them over after decryption: whatever
// it merges, the system's cutting gives back each packet exactly once and unchanged. Offloads as
// the system might describe them never take the cutter outside the packet.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/tun/test_packets.h"
#include "platform/tun/tun_writer.h"

namespace {

using platform::testing::Bytes;

uint16_t field(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  platform::Offload o{static_cast<platform::Offload::Segments>(data[0] % 4), bool(data[1] & 1),
                      field(data + 2), field(data + 4), static_cast<uint16_t>(data[6])};
  platform::testing::cut(Bytes(data + 8, data + size), o);

  // The rest as packets, each behind its two-byte length.
  std::vector<Bytes> in;
  for (size_t at = 8; at + 2 <= size;) {
    size_t len = std::min<size_t>(field(data + at), size - at - 2);
    in.emplace_back(data + at + 2, data + at + 2 + len);
    at += 2 + len;
  }
  platform::testing::CuttingTun tun;
  platform::TunWriter writer(tun);
  std::vector<Bytes> given = in;  // the writer rewrites headers in place
  for (Bytes& p : given) (void)writer.add(p);
  (void)writer.flush();
  std::sort(in.begin(), in.end());
  std::sort(tun.packets.begin(), tun.packets.end());
  if (in != tun.packets) std::abort();
  return 0;
}
