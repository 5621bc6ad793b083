/*
 * Each fill drops the consumed prefix, reads up to 16384 bytes behind the rest, then trims to what
 * arrived.
 */
#include "proxy/read_buffer.h"

namespace proxy {
namespace {

constexpr size_t kReadChunk = 16384;

}  // namespace

base::Result<bool> ReadBuffer::fill(base::Stream& stream, const char* cutText) {
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
  at_ = 0;
  size_t have = bytes_.size();
  bytes_.resize(have + kReadChunk);
  auto n = stream.read(std::span(bytes_).subspan(have));
  // Trimmed before the error check, so a failed read leaves no unread padding behind.
  bytes_.resize(have + (n ? *n : 0));
  if (!n) return std::unexpected(n.error());
  if (*n == 0 && have > 0) return base::fail(cutText);
  return *n > 0;
}

}  // namespace proxy
