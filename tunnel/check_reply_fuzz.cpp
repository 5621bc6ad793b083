// The connectivity check's reply reader on any bytes a server may send, cut at any points: it
// may not fault, and it never keeps a connection it did not read to a clean end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tunnel/check_reply.h"

namespace {

// The server's bytes; the first input byte sets how many each read hands over.
class Replay final : public base::Stream {
 public:
  Replay(std::span<const uint8_t> bytes, size_t step) : bytes_(bytes), step_(step) {}
  base::Result<size_t> read(std::span<uint8_t> buf) override {
    size_t n = std::min({buf.size(), bytes_.size(), step_});
    std::copy_n(bytes_.begin(), n, buf.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }
  base::Status write(std::span<const uint8_t>) override { return {}; }
  void shutdownWrite() override {}
  void close() override {}
  bool consumed() const { return bytes_.empty(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Replay conn({data + 1, size - 1}, data[0] % 64 + 1);
  bool anyByte = false, keep = false;
  auto st = tunnel::readReply(conn, anyByte, keep);
  if (keep && !st) std::abort();
  if (st && !anyByte) std::abort();  // a reply is never made of nothing
  return 0;
}
