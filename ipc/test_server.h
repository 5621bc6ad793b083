// A listener on the service's pipe that hands every connection to a function on a thread of
// its own, as the service does; for tests and benchmarks of both halves of the channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/ipc.h"

namespace ipc {

// The service's answer to `status` once it listens on its pipe: asks every 10 ms, for about 5 s,
// and returns the last failure when it never answers.
base::Result<Response> statusWhenServing();

class TestServer {
 public:
  using OnConn = std::function<void(std::unique_ptr<platform::PipeConn>)>;

  static base::Result<std::unique_ptr<TestServer>> start(OnConn onConn);
  // Every connection runs ipc::serve with `handler`.
  static base::Result<std::unique_ptr<TestServer>> serving(
      Handler handler, std::chrono::milliseconds deadline = kServeDeadline);
  // Closes the listener and waits for every connection's thread.
  ~TestServer();

 private:
  TestServer(std::unique_ptr<platform::PipeListener> listener, OnConn onConn);
  void acceptLoop();

  std::unique_ptr<platform::PipeListener> listener_;
  OnConn onConn_;
  std::mutex m_;
  struct Conn {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Conn> conns_;
  std::jthread acceptor_;
};

}  // namespace ipc
