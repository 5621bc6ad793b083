// Both halves over the real channel on the service's own name.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ipc/ipc.h"
#include "ipc/test_server.h"
#include "platform/pipe/foreign_listener.h"
#include "tests/support/private_root.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CallTest : public testing::Test {
 protected:
  // Every test uses the service's real pipe name, so off Windows a test runs only when a private
  // root is available.
  void SetUp() override {
#ifndef _WIN32
    // The service's name lives in /run; only a private /run keeps the machine's own untouched.
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
#endif
  }
};

// Starts a TestServer that answers each connection through serve with the given handler and
// deadline; on failure it records a test failure and returns null, which the caller's ASSERT_TRUE
// then stops on.
std::unique_ptr<TestServer> serving(Handler handler, std::chrono::milliseconds deadline = 60s) {
  auto server = TestServer::serving(std::move(handler), deadline);
  EXPECT_TRUE(server) << server.error().text();
  return server ? std::move(*server) : nullptr;
}

TEST_F(CallTest, FailsAtOnceWithFileNotFoundWhenNothingListens) {
  auto start = Clock::now();
  // Nothing is listening, so dialling fails with file-not-found long before the 30 s timeout would
  // end it.
  auto resp = call({"status"}, 30s);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().code(), base::kErrFileNotFound);
  EXPECT_LT(Clock::now() - start, 10s);  // not after the time-out
}

TEST_F(CallTest, ExchangesOneRequestAndResponse) {
  std::atomic<uint32_t> pid{0};
  // The handler runs on a server thread, so the pid it sees is passed back through an atomic.
  auto server = serving([&](const Request& req) {
    pid = req.pid;
    if (req.command != "up") return Response{.error = "неизвестная команда"};
    // Joining the three texts shows that the line feed inside conf survives the round trip: the
    // client must get back "[interface]\nk=v|1,2|{}".
    return Response{.stats = req.conf + "|" + req.ports + "|" + req.fallback, .lastError = "нет"};
  });
  ASSERT_TRUE(server);

  auto resp = call({"up", "[interface]\nk=v", "1,2", "{}"}, 5s);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->stats, "[interface]\nk=v|1,2|{}");
  EXPECT_EQ(resp->lastError, "нет");
  // The server fills pid from the pipe, so a real client always shows a nonzero value.
  EXPECT_NE(pid.load(), 0u);

  auto other = call({"nonsense"}, 5s);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->error, "неизвестная команда");
}

TEST_F(CallTest, ServesConcurrentClients) {
  constexpr int kClients = 8;
  // every handler waits until all are inside at once: served one by one, they never would be
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, together = 0;
  auto server = serving([&](const Request& req) {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    // A handler whose wait times out is not counted, so a server that handles clients one at a
    // time leaves together short of kClients.
    if (cv.wait_for(lock, 10s, [&] { return inside >= kClients; })) ++together;
    return Response{.stats = req.conf};
  });
  ASSERT_TRUE(server);
  std::vector<std::future<base::Result<Response>>> calls;
  for (int i = 0; i < kClients; ++i) {
    calls.push_back(std::async(std::launch::async, [i] {
      return call({"status", std::to_string(i)}, 10s);
    }));
  }
  for (int i = 0; i < kClients; ++i) {
    auto resp = calls[i].get();
    ASSERT_TRUE(resp) << resp.error().text();
    // Each reply carries the client's own index back in stats, which shows that responses are not
    // crossed between connections.
    EXPECT_EQ(resp->stats, std::to_string(i));
  }
  std::lock_guard lock(m);
  EXPECT_EQ(together, kClients);
}

TEST_F(CallTest, IdleClientIsDroppedAtTheDeadline) {
  auto server = serving([](const Request&) { return Response{}; }, 200ms);
  ASSERT_TRUE(server);
  auto conn = platform::dialPipe(platform::servicePipeName(), 5s);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->setDeadline(Clock::now() + 20s);
  char buf[16];
  auto n = (*conn)->read(buf);
  ASSERT_TRUE(n) << n.error().text();  // the server hung up, not our own deadline
  EXPECT_EQ(*n, 0u);
}

TEST_F(CallTest, FailuresOfTheExchangeComeBackAsErrors) {
  using Conn = std::unique_ptr<platform::PipeConn>;
  // reply builds a connection callback that writes the given bytes raw and then drops the
  // connection, without going through serve.
  auto reply = [](std::string text) {
    return [text](Conn c) {
      c->setDeadline(Clock::now() + 5s);
      (void)c->write(text);
    };
  };
  struct Case {
    const char* name;
    TestServer::OnConn server;
  } cases[] = {
      {"closed without answer", [](Conn) {}},
      {"garbled answer", reply("not json\n")},
      {"answer without line feed", reply("{}")},
      {"handler fault",
       [](Conn c) {
         serve(*c, [](const Request&) -> Response { throw std::runtime_error("boom"); });
       }},
  };
  // Each case must fail with some error other than file-not-found, which shows the client reached
  // the server and that the exchange itself failed.
  for (auto& c : cases) {
    // The server is destroyed at the end of each iteration, before the next one listens on the
    // same name.
    auto server = TestServer::start(c.server);
    ASSERT_TRUE(server) << server.error().text();
    auto resp = call({"status"}, 5s);
    ASSERT_FALSE(resp) << c.name;
    EXPECT_NE(resp.error().code(), base::kErrFileNotFound) << c.name;
  }
}

TEST_F(CallTest, ReadTimesOutWhenTheServerDoesNotAnswer) {
  std::atomic<bool> release{false};
  // The callback keeps the connection open without reading or writing until release is set, so
  // only the client's deadline can end the call.
  auto server = TestServer::start([&](std::unique_ptr<platform::PipeConn>) {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(server);
  auto resp = call({"status"}, 200ms);
  // Set before the asserts, because the server's destructor joins this callback's thread and would
  // wait forever if an assert returned first.
  release = true;
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().code(), base::kErrTimeout);
}

TEST_F(CallTest, RefusesAPipeOfAnOrdinaryUserBeforeWriting) {
  // The foreign listener holds the service's pipe name, so call connects to it and must refuse
  // before writing anything.
  auto foreign = platform::startForeignListener();
  ASSERT_TRUE(foreign) << foreign.error().text();
  auto resp = call({"up", "[interface]\nPrivateKey=secret"}, 5s);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "канал службы занят другим процессом");
  // Zero bytes received shows that the request carrying the private key never reached the foreign
  // pipe.
  auto sent = (*foreign)->nextClientBytes(5s);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, 0u);
}

}  // namespace
}  // namespace ipc
