/*
 * Runs the TestServer. One thread accepts on a loopback port and starts a thread per connection.
 * That thread reads the request head, records it under mu_, lets the Answer write the reply and
 * closes the connection. The destructor stops accepting, then joins every connection thread.
 */
#include "platform/http/test_server.h"

#include <cstdint>
#include <span>

namespace platform::http::testing {
namespace {

// The request's bytes up to the blank line that ends its head; empty when the connection ended
// first.
std::string readHead(base::Stream& conn) {
  std::string head;
  uint8_t byte;
  // Reads one byte at a time, so nothing past the blank line is consumed.
  while (!head.ends_with("\r\n\r\n")) {
    auto n = conn.read(std::span(&byte, 1));
    if (!n || *n == 0) return {};
    head.push_back(static_cast<char>(byte));
  }
  return head;
}

}  // namespace

TestServer::TestServer(Answer answer) : answer_(std::move(answer)) {
  // Port 0 lets the system pick a free port; if listening fails, listener_ stays null and base()
  // is empty.
  Endpoint at{.addr = Addr::v4(127, 0, 0, 1), .port = 0};
  auto listening = listenTcp(at);
  if (!listening) return;
  listener_ = std::move(*listening);
  accepting_ = std::jthread([this] { serve(); });
}

TestServer::~TestServer() {
  if (!listener_) return;
  // Closing makes accept() fail, which ends serve(), so the join returns.
  listener_->close();
  accepting_.join();
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  connections.clear();  // joins each, outside the lock its threads take
}

std::string TestServer::base() const {
  return listener_ ? "http://127.0.0.1:" + std::to_string(listener_->port()) : "";
}

std::vector<std::string> TestServer::heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void TestServer::write(base::Stream& conn, const std::string& bytes) {
  (void)conn.write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TestServer::serve() {
  for (;;) {
    auto accepted = listener_->accept();
    if (!accepted) return;
    // Shared, so the connection thread keeps the stream alive after the loop moves on.
    std::shared_ptr<base::Stream> conn = std::move(*accepted);
    // Held while adding the thread, so the destructor's swap never meets connections_ mid-change.
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, conn] {
      std::string head = readHead(*conn);
      // A connection that closes before a full head is neither recorded nor answered.
      if (head.empty()) return;
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      answer_(head, *conn);
      conn->close();
    });
  }
}

}  // namespace platform::http::testing
