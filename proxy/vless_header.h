// VLESS headers: the user id, the request that opens a connection and the response to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proxy/core_config.h"
#include "proxy/destination.h"

namespace proxy {

using UserId = std::array<uint8_t, 16>;

// A UUID in text (hex groups 8-4-4-4-12, dashes optional), or 1 to 30 bytes of other text that
// name a version-5 UUID in the all-zero namespace.
base::Result<UserId> parseUserId(std::string_view text);

enum class Command : uint8_t { tcp = 1, udp = 2, mux = 3 };

// The request's bytes. A mux request carries no destination; `destination` is ignored for it.
base::Result<std::vector<uint8_t>> requestHeader(const UserId& user, Flow flow, Command command,
                                                 const Destination& destination);

// Takes the response header off the front of what the server sends, across reads.
class ResponseReader {
 public:
  // Returns how many bytes of `in` belonged to the header; fails on a version other than ours.
  base::Result<size_t> feed(std::span<const uint8_t> in);
  bool done() const { return stage_ == Stage::done; }

 private:
  enum class Stage { version, addonsLength, addons, done };
  Stage stage_ = Stage::version;
  size_t addonsLeft_ = 0;
};

}  // namespace proxy
