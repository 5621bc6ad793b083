// What the connection's threads and a request's flow share about one request, under the
// connection's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "proxy/h2_connection.h"

namespace proxy {

// Bytes taken from the front as they are added at the back; the taken part is given back once it
// outweighs the rest, so a queue that never quite empties does not grow.
class ByteQueue {
 public:
  size_t size() const { return bytes_.size() - at_; }
  const uint8_t* front() const { return bytes_.data() + at_; }
  void append(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  void drop(size_t n) {
    at_ += n;
    if (at_ == bytes_.size()) {
      bytes_.clear();
      at_ = 0;
    } else if (at_ >= kCompactAfter && at_ * 2 >= bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
    }
  }
  void clear() { drop(size()); }

 private:
  static constexpr size_t kCompactAfter = 64 << 10;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

struct H2StreamState {
  int32_t id = -1;
  std::condition_variable changed;  // anything below changed

  // The response: its final headers, then its body as it arrives.
  H2Response response;
  size_t headerBytes = 0;
  bool headersDone = false;
  ByteQueue in;
  bool inEnded = false;  // END_STREAM came

  // The request body not yet taken by nghttp2.
  ByteQueue out;
  bool outEnded = false;  // our END_STREAM is wanted
  bool deferred = false;  // nghttp2 waits for resume_data

  bool closed = false;       // nghttp2 is done with the stream, or the connection is gone
  bool localClosed = false;  // the flow closed it
  uint32_t closeCode = 0;    // the stream's end: an HTTP/2 error code
  std::optional<base::Error> error;
};

// The most header bytes of one response we keep; a response beyond it is reset.
inline constexpr size_t kMaxResponseHeaderBytes = 64 << 10;

}  // namespace proxy
