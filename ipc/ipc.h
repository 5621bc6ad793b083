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

struct Req {
  std::string Cmd;
  std::string Conf;
  std::string Ports;
  std::string FB;

  // The client's process id, filled in by the server from the pipe; never on the wire.
  uint32_t PID() const { return pid; }
  uint32_t pid = 0;
};

struct Resp {
  std::string Error;
  std::string Stats;
  std::string Last;
  std::string Upd;
};

using Handler = std::function<Resp(const Req&)>;

// Wire form: one compact JSON object, empty texts omitted, then a line feed.
std::string encodeReq(const Req& req);
std::string encodeResp(const Resp& resp);
// Keys the record does not have are ignored; `pid` is never read from the wire.
base::Result<Req> decodeReq(std::string_view line);
base::Result<Resp> decodeResp(std::string_view line);

inline constexpr size_t kMaxRequest = 1 << 20;
inline constexpr std::chrono::seconds kServeDeadline{60};

// Server half: handles one accepted connection to its end; never throws, always closes.
void Serve(std::unique_ptr<platform::PipeConn> conn, const Handler& handler,
           std::chrono::milliseconds deadline = kServeDeadline);
uint32_t clientPID(platform::PipeConn& conn);

// Client half: one complete exchange on the service's pipe.
base::Result<Resp> Call(const Req& req, std::chrono::milliseconds timeout);
base::Status serverIsSystem(platform::PipeConn& conn);

}  // namespace ipc
