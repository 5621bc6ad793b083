// The local IPC transport between the service and its clients: a named pipe on Windows, a Unix
// socket on Linux. One connection carries one request and one response.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

class PipeConn {
 public:
  virtual ~PipeConn() = default;
  // Reads what is there (at most buf.size() bytes); 0 means the other side closed.
  // Fails with a time-out error once the deadline has passed.
  virtual base::Result<size_t> read(std::span<char> buf) = 0;
  // Writes everything in one go or fails.
  virtual base::Status write(std::string_view data) = 0;
  // One absolute deadline for every later read and write.
  virtual void setDeadline(Deadline deadline) = 0;
  // Ends a pending and every later read (which then reads as the other side closed) and write at
  // once. Safe from any thread while the connection lives.
  virtual void cancel() = 0;
  // Process id of the client, asked of the system; 0 when it cannot tell.
  virtual uint32_t peerPid() = 0;
  // Client side: succeeds only when the server end is owned by the system (LocalSystem or
  // Administrators on Windows, uid 0 on Linux); fails with the owner check's Russian message.
  virtual base::Status serverIsSystem() = 0;
};

class PipeListener {
 public:
  virtual ~PipeListener() = default;
  // Waits for the next client. Fails once close() was called.
  virtual base::Result<std::unique_ptr<PipeConn>> accept() = 0;
  // Makes a pending and every later accept() fail. Safe from any thread.
  virtual void close() = 0;
};

// The product's endpoint: \\.\pipe\veltrano on Windows, /run/veltrano.sock on Linux.
std::string_view servicePipeName();

// Creates the listener with the service's security (system-owned; interactive users may read and
// write). Fails when a live listener already owns the name.
base::Result<std::unique_ptr<PipeListener>> listenPipe(std::string_view name);

// Opens the pipe, retrying every 10 ms while every instance is busy, until `timeout` has passed
// (a time-out error). Any other failure comes back at once, unchanged: error 2 (file not found)
// when nobody listens.
base::Result<std::unique_ptr<PipeConn>> dialPipe(std::string_view name,
                                                 std::chrono::milliseconds timeout);

}  // namespace platform
