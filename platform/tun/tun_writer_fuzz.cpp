// Packets from a peer go to the writer as the device hands them over after decryption: whatever
// it merges, the system's cutting gives back each packet exactly once and unchanged. Offloads as
// the system might describe them never take the cutter outside the packet.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/tun/offload.h"
#include "platform/tun/tun_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> cutAll(Bytes segment, const platform::Offload& o) {
  segment.resize(segment.size() + 16);  // where the cutter's caller pads
  platform::SegmentCutter c;
  std::vector<Bytes> out;
  if (!c.start(std::span(segment).first(segment.size() - 16), o)) return out;
  for (auto p = c.next(); !p.empty(); p = c.next()) out.emplace_back(p.begin(), p.end());
  return out;
}

class CuttingTun final : public platform::TunAdapter {
 public:
  platform::Luid luid() const override { return 1; }
  std::string name() const override { return "fuzz"; }
  int mtu() const override { return 1420; }
  void close() override {}
  bool offloads() const override { return true; }
  base::Status write(std::span<const uint8_t> p) override {
    out.emplace_back(p.begin(), p.end());
    return {};
  }
  base::Status writeMerged(std::span<const std::span<const uint8_t>> pieces,
                           const platform::Offload& merged) override {
    Bytes whole;
    for (auto piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
    for (Bytes& p : cutAll(whole, merged)) out.push_back(std::move(p));
    return {};
  }
  std::vector<Bytes> out;
};

uint16_t field(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  platform::Offload o{static_cast<platform::Offload::Segments>(data[0] % 4), bool(data[1] & 1),
                      field(data + 2), field(data + 4), static_cast<uint16_t>(data[6])};
  cutAll(Bytes(data + 8, data + size), o);

  // The rest as packets, each behind its two-byte length.
  std::vector<Bytes> in;
  for (size_t at = 8; at + 2 <= size;) {
    size_t len = std::min<size_t>(field(data + at), size - at - 2);
    in.emplace_back(data + at + 2, data + at + 2 + len);
    at += 2 + len;
  }
  CuttingTun tun;
  platform::TunWriter writer(tun);
  std::vector<Bytes> given = in;  // the writer rewrites headers in place
  for (Bytes& p : given) (void)writer.add(p);
  (void)writer.flush();
  std::sort(in.begin(), in.end());
  std::sort(tun.out.begin(), tun.out.end());
  if (in != tun.out) std::abort();
  return 0;
}
