/*
 * Tests serve over an in-memory connection whose trace records the bytes written, the number of
 * writes, the bytes consumed and the deadline that was set. serveOnce runs serve with a handler
 * that counts its calls and copies the request, so each test can check whether the handler ran and
 * what was sent back.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ipc/ipc.h"
#include "platform/pipe/memory_conn.h"

namespace ipc {
namespace {

using platform::MemoryConn;
using Trace = MemoryConn::Trace;

// calls stays 0 whenever serve rejects the input before it reaches the handler.
struct Outcome {
  std::shared_ptr<const Trace> trace;
  int calls = 0;
  Request seen;
};

Outcome serveOnce(std::unique_ptr<MemoryConn> conn, const Response& answer = {}) {
  // The trace is shared, so it can still be read after conn is destroyed when this function
  // returns.
  Outcome out{conn->trace()};
  ipc::serve(*conn, [&](const Request& req) {
    ++out.calls;
    out.seen = req;
    return answer;
  });
  return out;
}

Outcome serveOnce(std::string input, size_t chunk = 4096) {
  return serveOnce(std::make_unique<MemoryConn>(std::move(input), chunk));
}

// A valid request line of exactly `size` bytes, line feed included.
std::string requestOfSize(size_t size) {
  // For a size of 100, head is 24 bytes and tail is 3, so 73 'a' characters fill the conf text.
  std::string head = R"({"cmd":"status","conf":")", tail = "\"}\n";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(Serve, StatusLineIsCompleteAndNothingToSayIsEmptyObject) {
  // The fourth argument is the pid the connection reports for its peer, which serve copies into
  // the request.
  auto out = serveOnce(std::make_unique<MemoryConn>(R"({"cmd":"status","pid":1})"
                                                    "\n",
                                                    4096, false, 4242));
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.seen.command, "status");
  EXPECT_EQ(out.seen.pid, 4242u);  // from the pipe; the JSON's pid is ignored
  EXPECT_EQ(out.trace->written, "{}\n");
  EXPECT_EQ(out.trace->writes, 1);
}

TEST(Serve, WritesTheHandlersResponseInOneWrite) {
  auto out = serveOnce(std::make_unique<MemoryConn>("{\"cmd\":\"status\"}\n"),
                       Response{.stats = "rx=1\ntx=2", .lastError = "сбой"});
  EXPECT_EQ(out.trace->written, R"({"stats":"rx=1\ntx=2","last":"сбой"})"
                                "\n");
  // The object and its line feed go out in a single write.
  EXPECT_EQ(out.trace->writes, 1);
}

TEST(Serve, FramesTheFirstLineWithinTheLimit) {
  // The limit cases turn on the byte total: a line of exactly kMaxRequest bytes has its line feed
  // inside the limit and is answered, while kMaxRequest + 1 bytes reaches the limit before the
  // line feed; 4093-byte reads test the same edge when reads do not line up with 4096.
  struct Case {
    const char* name;
    std::string input;
    size_t chunk;
    bool answered;
  } cases[] = {
      {"one byte per read", "{\"cmd\":\"status\"}\n", 1, true},
      {"bytes after the line feed are ignored", "{\"cmd\":\"status\"}\n{garbage", 4096, true},
      {"line feed is the last byte of the limit", requestOfSize(kMaxRequest), 4096, true},
      {"line feed is the last byte of the limit, odd reads", requestOfSize(kMaxRequest), 4093,
       true},
      {"line feed one byte past the limit", requestOfSize(kMaxRequest + 1), 4096, false},
      {"no line feed before the end", "{\"cmd\":\"status\"}", 4096, false},
      {"empty input", "", 4096, false},
      {"malformed JSON", "{\"cmd\":status}\n", 4096, false},
      {"not an object", "[\"status\"]\n", 4096, false},
  };
  for (auto& c : cases) {
    auto out = serveOnce(c.input, c.chunk);
    EXPECT_EQ(out.calls, c.answered ? 1 : 0) << c.name;
    EXPECT_EQ(out.trace->written, c.answered ? "{}\n" : "") << c.name;
    // consumed never exceeds kMaxRequest, because each read asks for no more than what remains
    // under the limit.
    EXPECT_LE(out.trace->consumed, kMaxRequest) << c.name;
  }
}

TEST(Serve, OversizedInputIsNotReadPastTheLimit) {
  // With 3 MiB of input and no line feed, the reader stops after exactly kMaxRequest bytes and the
  // handler never runs.
  auto out = serveOnce(std::string(3 * kMaxRequest, 'x'));
  EXPECT_EQ(out.calls, 0);
  EXPECT_EQ(out.trace->consumed, kMaxRequest);
}

TEST(Serve, ClientThatStopsSendingGetsNoAnswer) {
  // The partial line never reaches a line feed, so the handler is not called and nothing is
  // written.
  auto out = serveOnce(std::make_unique<MemoryConn>("{\"cmd\":", 4096, /*hangsAtEnd=*/true));
  EXPECT_EQ(out.calls, 0);
  EXPECT_EQ(out.trace->written, "");
}

TEST(Serve, SetsOneDeadlineFromTheParameter) {
  MemoryConn conn("{\"cmd\":\"status\"}\n");
  auto trace = conn.trace();
  auto before = std::chrono::steady_clock::now();
  serve(
      conn, [](const Request&) { return Response{}; }, std::chrono::seconds(60));
  auto after = std::chrono::steady_clock::now();
  // The deadline must lie between before and after, each plus 60 s, which shows serve set it as
  // the current time plus the parameter.
  EXPECT_GE(trace->deadline, before + std::chrono::seconds(60));
  EXPECT_LE(trace->deadline, after + std::chrono::seconds(60));
}

TEST(Serve, FaultInTheHandlerClosesWithoutAnswer) {
  MemoryConn conn("{\"cmd\":\"up\"}\n");
  // serve catches the exception, so nothing is written and the test goes on.
  serve(conn, [](const Request&) -> Response { throw std::runtime_error("boom"); });
  EXPECT_EQ(conn.trace()->written, "");
}

}  // namespace
}  // namespace ipc
