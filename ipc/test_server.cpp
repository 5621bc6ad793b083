/*
 * Listens on the service's pipe name from a background thread and hands each accepted connection
 * to its own thread, either to a raw callback (start) or through serve (serving). The destructor
 * stops accepting and then joins every connection thread.
 */
#include "ipc/test_server.h"

namespace ipc {

// Retries a status call up to 500 times, 10 ms apart and with a 1 s timeout each, and returns the
// first success or the last error.
base::Result<Response> statusWhenServing() {
  base::Result<Response> resp = base::fail("");
  for (int i = 0; i < 500; ++i) {
    resp = call({.command = "status"}, std::chrono::seconds(1));
    if (resp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return resp;
}

base::Result<std::unique_ptr<TestServer>> TestServer::start(OnConn onConn) {
  auto listener = platform::listenPipe(platform::servicePipeName());
  if (!listener) return base::fail(listener.error());
  return std::unique_ptr<TestServer>(new TestServer(std::move(*listener), std::move(onConn)));
}

base::Result<std::unique_ptr<TestServer>> TestServer::serving(Handler handler,
                                                              std::chrono::milliseconds deadline) {
  return start([handler = std::move(handler), deadline](std::unique_ptr<platform::PipeConn> c) {
    serve(*c, handler, deadline);
  });
}

TestServer::TestServer(std::unique_ptr<platform::PipeListener> listener, OnConn onConn)
    : listener_(std::move(listener)), onConn_(std::move(onConn)) {
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

TestServer::~TestServer() {
  // Closing the listener first makes accept fail, which ends acceptLoop so the join below can
  // return.
  listener_->close();
  acceptor_.join();
  std::lock_guard lock(m_);
  conns_.clear();  // joins
}

void TestServer::acceptLoop() {
  for (;;) {
    auto conn = listener_->accept();
    if (!conn) return;
    std::lock_guard lock(m_);
    // Finished threads are joined here, so a long run does not pile them up.
    std::erase_if(conns_, [](const Conn& c) { return c.done->load(); });
    // The flag is shared with the thread, so the loop can tell that a thread has finished without
    // blocking on a join.
    auto done = std::make_shared<std::atomic<bool>>(false);
    conns_.push_back({done, std::jthread([this, done, c = std::move(*conn)]() mutable {
                        onConn_(std::move(c));
                        done->store(true);
                      })});
  }
}

}  // namespace ipc
