// An in-memory connection for tests and fuzzing of what runs on a PipeConn.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "platform/pipe/pipe.h"

namespace platform {

class MemoryConn final : public PipeConn {
 public:
  // What the connection saw; it outlives the connection, so a test can look after a close.
  struct Trace {
    std::string written;
    int writes = 0;
    size_t consumed = 0;
    bool cancelled = false;
    Deadline deadline{};
  };

  // Hands out `input` at most `chunk` bytes per read. Past the end it reports the other side
  // closed, or a time-out when `hangsAtEnd` (a client that stops sending but stays).
  explicit MemoryConn(std::string input, size_t chunk = 4096, bool hangsAtEnd = false,
                      uint32_t pid = 0)
      : input_(std::move(input)),
        chunk_(std::max<size_t>(chunk, 1)),
        hangsAtEnd_(hangsAtEnd),
        pid_(pid),
        trace_(std::make_shared<Trace>()) {}

  std::shared_ptr<const Trace> trace() const { return trace_; }

  base::Result<size_t> read(std::span<char> buf) override {
    size_t& pos = trace_->consumed;
    if (trace_->cancelled) return 0;
    if (pos == input_.size()) {
      if (hangsAtEnd_) return base::fail("канал службы: время ожидания истекло", base::kErrTimeout);
      return 0;
    }
    size_t n = std::min({buf.size(), chunk_, input_.size() - pos});
    input_.copy(buf.data(), n, pos);
    pos += n;
    return n;
  }
  base::Status write(std::string_view data) override {
    ++trace_->writes;
    trace_->written += data;
    return {};
  }
  void setDeadline(Deadline deadline) override { trace_->deadline = deadline; }
  void cancel() override { trace_->cancelled = true; }
  uint32_t peerPid() override { return pid_; }
  base::Status serverIsSystem() override { return {}; }

 private:
  std::string input_;
  size_t chunk_;
  bool hangsAtEnd_;
  uint32_t pid_;
  std::shared_ptr<Trace> trace_;
};

}  // namespace platform
