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

struct H2StreamState {
  int32_t id = -1;
  std::condition_variable changed;  // anything below changed

  // The response: its final headers, then its body as it arrives.
  H2Response response;
  size_t headerBytes = 0;
  bool headersDone = false;
  std::vector<uint8_t> in;
  size_t inAt = 0;
  bool inEnded = false;  // END_STREAM came

  // The request body not yet taken by nghttp2.
  std::vector<uint8_t> out;
  size_t outAt = 0;
  bool outEnded = false;  // our END_STREAM is wanted
  bool deferred = false;  // nghttp2 waits for resume_data

  bool closed = false;       // nghttp2 is done with the stream, or the connection is gone
  bool localClosed = false;  // the flow closed it
  uint32_t closeCode = 0;    // the stream's end: an HTTP/2 error code
  std::optional<base::Error> error;

  size_t unread() const { return in.size() - inAt; }
  size_t unsent() const { return out.size() - outAt; }
};

// The most header bytes of one response we keep; a response beyond it is reset.
inline constexpr size_t kMaxResponseHeaderBytes = 64 << 10;

}  // namespace proxy
