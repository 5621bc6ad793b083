// The service's open client connections, one task each, at most `cap` of them, so that local
// clients cannot exhaust the service: a connection beyond the cap pushes out the oldest one that
// has not yet sent its request, or is closed at once when every open one is being answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "platform/pipe/pipe.h"

namespace service {

class Connections {
 public:
  static constexpr size_t kCap = 64;

  // `answering` is called by the task once the request is read, before the answer is made.
  using Work =
      std::function<void(platform::PipeConn& conn, const std::function<void()>& answering)>;

  explicit Connections(size_t cap = kCap);
  // Cancels the connections still waiting for their request and joins every task.
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Runs `work` on the connection on a task of its own; false when it was closed at once.
  // Called from one thread only (the accept loop).
  bool start(std::unique_ptr<platform::PipeConn> conn, Work work);

 private:
  struct Task {
    std::weak_ptr<platform::PipeConn> conn;  // the task owns it: it closes when the task ends
    std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    bool pushedOut = false;  // cancelled to make room; no longer counts
    std::jthread thread;
  };

  // Makes room for one more: false when every open connection is being answered.
  bool room();

  const size_t cap_;
  std::list<Task> tasks_;  // oldest first
};

}  // namespace service
