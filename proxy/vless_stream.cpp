/*
 * Wraps a connection so the VLESS request header rides on the first write and the response header
 * is stripped from the first reads, using ResponseReader::feed as the parser and the caller's
 * buffer as the only storage.
 */
#include "proxy/vless_stream.h"

#include <cstring>

namespace proxy {

VlessStream::VlessStream(std::unique_ptr<base::Stream> conn, std::vector<uint8_t> requestHeader)
    : conn_(std::move(conn)), requestHeader_(std::move(requestHeader)) {}

base::Result<size_t> VlessStream::read(std::span<uint8_t> buf) {
  while (!response_.done()) {
    auto n = conn_->read(buf);
    if (!n) return std::unexpected(base::wrap("VLESS", n.error()));
    // The server closing before the header is complete is reported as a refusal, not as an end of
    // data.
    if (*n == 0) return base::fail(kVlessRefused);
    auto used = response_.feed(buf.first(*n));
    if (!used) return std::unexpected(used.error());
    // Data behind the header is moved to the buffer's front. Example: a read of 7 bytes with a
    // 5-byte header returns 2 bytes.
    if (*used < *n) {
      std::memmove(buf.data(), buf.data() + *used, *n - *used);
      return *n - *used;
    }
  }
  return conn_->read(buf);
}

base::Status VlessStream::write(std::span<const uint8_t> data) {
  // Once the header is gone, an empty write sends nothing.
  if (requestHeader_.empty()) return data.empty() ? base::Status{} : conn_->write(data);
  // The header and the first data share one write, so they reach the server in one record.
  std::vector<uint8_t> first = std::move(requestHeader_);
  requestHeader_.clear();
  first.insert(first.end(), data.begin(), data.end());
  return conn_->write(first);
}

}  // namespace proxy
