// XHTTP's stream-one request as a browser's fetch would send it, and the check of the answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "proxy/h2_connection.h"
#include "proxy/vision_frame.h"

namespace proxy {

// The configured path split from its query, with a leading and a trailing "/": "x" and "/x"
// both become "/x/".
struct XhttpPath {
  std::string path;
  std::string query;  // without the "?"; empty when none
};
XhttpPath normalizeXhttpPath(std::string_view configured);

// The padding's length in 'X's, fresh per request: the server refuses a request outside
// 100..1000.
inline constexpr uint32_t kMinPadding = 100;
inline constexpr uint32_t kMaxPadding = 999;

// The Chrome release a browser would run at `now`, for the user agent.
int chromeMajorVersion(std::chrono::system_clock::time_point now);

// POST to the normalised path (and query) at `host`, its padding in the Referer's query, the
// body gRPC-typed, with a desktop Chrome's fetch headers.
H2Headers streamOneRequest(std::string_view host, const XhttpPath& path, int chromeVersion,
                           const Random& random);

// Any answer but 200 ends this request: 400 is a padding or mode the server refuses, 404 a path
// (or host) it does not serve.
base::Status checkXhttpResponse(const H2Response& response);

}  // namespace proxy
