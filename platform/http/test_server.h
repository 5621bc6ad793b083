// For tests: an HTTP server on loopback whose answers the test writes byte for byte, so a response
// can be cut short, stall or lie about its length. Runs on both systems.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "platform/tcp/tcp.h"

namespace platform::http::testing {

class TestServer {
 public:
  // Given the request's head (request line and headers) and the connection, writes the answer;
  // the connection is closed when it returns.
  using Answer = std::function<void(const std::string& head, base::Stream& conn)>;

  explicit TestServer(Answer answer);
  ~TestServer();

  // "http://127.0.0.1:PORT"; empty when the listener could not be made.
  std::string base() const;
  // The heads of the requests so far, in order.
  std::vector<std::string> heads() const;

  static void write(base::Stream& conn, const std::string& bytes);

 private:
  void serve();

  Answer answer_;
  std::unique_ptr<TcpListener> listener_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<std::jthread> connections_;
  std::jthread accepting_;
};

}  // namespace platform::http::testing
