// The service's IPC channel: one JSON line each way per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/pipe/pipe.h"

namespace ipc {

struct Request {
  std::string command;
  std::string conf;
  std::string ports;
  std::string fallback;
  // The client's process id, filled in by the server from the pipe; never on the wire.
  uint32_t pid = 0;
};

struct Response {
  std::string error;
  std::string stats;
  std::string lastError;
  std::string updateState;
};

using Handler = std::function<Response(const Request&)>;

// Wire form: one compact JSON object, empty texts omitted, then a line feed.
std::string encodeRequest(const Request& req);
std::string encodeResponse(const Response& resp);
// Keys the record does not have are ignored; `pid` is never read from the wire.
base::Result<Request> decodeRequest(std::string_view line);
base::Result<Response> decodeResponse(std::string_view line);

inline constexpr size_t kMaxRequest = 1 << 20;
inline constexpr std::chrono::seconds kServeDeadline{60};

// Server half: handles one accepted connection to its end (the caller then closes it); never
// throws.
void serve(platform::PipeConn& conn, const Handler& handler,
           std::chrono::milliseconds deadline = kServeDeadline);
uint32_t clientPid(platform::PipeConn& conn);

// Client half: one complete exchange on the service's pipe.
base::Result<Response> call(const Request& req, std::chrono::milliseconds timeout);
base::Status serverIsSystem(platform::PipeConn& conn);

}  // namespace ipc
