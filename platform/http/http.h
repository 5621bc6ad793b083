// HTTP(S) GET with the body handed over piece by piece as it arrives: WinHTTP on Windows, libcurl
// on Linux. For the service's update download and description, which must be hashed and checked
// while they stream rather than held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform::http {

// The largest piece a body callback is given.
inline constexpr size_t kMaxPiece = 256 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;  // http:// or https://
  Headers headers;
  // For the whole exchange: connecting, the head and the entire body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::stop_token stop;  // a requested stop ends the exchange as a failure
};

// Called once, when the status line and the headers arrived; false drops the body.
using OnHead = std::function<bool(int status, const Headers& headers)>;
// Called for every piece of the body (1..kMaxPiece bytes), in order; false ends the transfer.
using OnPiece = std::function<bool(std::span<const uint8_t> piece)>;

// Runs one GET. Succeeds with the status code when the exchange ended as the callbacks wanted:
// the whole body arrived, or a callback said to stop. Fails when the transport failed, timed out
// or was stopped; whether that was before the head or while the body streamed, the caller knows
// from whether onHead ran.
base::Result<int> get(const Request& request, const OnHead& onHead, const OnPiece& onPiece);

}  // namespace platform::http
