/*
 * Tests get() against a loopback TestServer whose replies are written byte for byte. Each test
 * builds a server from an Answer, calls get() through fetch() or directly, then checks what the
 * callbacks received and which request heads the server saw. The cases cover streaming in pieces
 * capped at kMaxPiece, statuses passed through with redirects left alone, callbacks ending a
 * transfer, transport failures before and after the head, bad URLs, and a stop token cancelling a
 * read in progress.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/http/test_server.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Bytes i*131 mod 251 repeat only every 251 positions, so a dropped, doubled or reordered piece
// changes the body; byte 0 is zero, so NUL bytes are covered too.
std::string payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 % 251);
  return s;
}

// Keeps the connection open without answering until the client gives up.
void stall(base::Stream& conn) {
  uint8_t b[64];
  // Ends when a read fails or returns 0, which happens once the client has closed its side.
  while (auto n = conn.read(b)) {
    if (*n == 0) break;
  }
}

// What one get() delivered to its callbacks.
struct Got {
  base::Result<int> result = 0;
  // Set only when onHead ran, which tells "failed after the head" from "failed before it".
  std::optional<int> headStatus;
  Headers headers;
  std::string body;
  size_t largestPiece = 0;
};

// onHead always lets the body follow; onPiece asks for more while the body is shorter than
// stopAfter, so 1 stops after the first non-empty piece and SIZE_MAX never stops.
Got fetch(Request request, size_t stopAfter = SIZE_MAX) {
  Got got;
  got.result = get(
      request,
      [&](int status, const Headers& headers) {
        got.headStatus = status;
        got.headers = headers;
        return true;
      },
      [&](std::span<const uint8_t> piece) {
        got.body.append(piece.begin(), piece.end());
        got.largestPiece = std::max(got.largestPiece, piece.size());
        return got.body.size() < stopAfter;
      });
  return got;
}

// First value whose name matches exactly; "-" when absent, so a failed expectation prints
// something visible.
std::string header(const Headers& headers, const std::string& name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "-";
}

TEST(HttpGet, StreamsTheBodyInBoundedPiecesWithStatusHeadersAndRequestHeaders) {
  // Three full pieces plus 17 bytes forces at least four pieces, the last one partial.
  const std::string body = payload(3 * kMaxPiece + 17);
  TestServer server([&](const std::string&, base::Stream& conn) {
    TestServer::write(conn, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nX-Kind: installer\r\nConnection: close\r\n\r\n" + body);
  });
  Got got = fetch({.url = server.base() + "/app/x.exe", .headers = {{"Range", "bytes=0-"}}});
  ASSERT_TRUE(got.result) << got.result.error().text();
  EXPECT_EQ(*got.result, 200);
  EXPECT_EQ(got.headStatus, 200);
  EXPECT_EQ(header(got.headers, "X-Kind"), "installer");
  EXPECT_EQ(got.body, body);
  EXPECT_LE(got.largestPiece, kMaxPiece);
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET /app/x.exe HTTP/1.1\r\n")) << server.heads()[0];
  EXPECT_NE(server.heads()[0].find("\r\nRange: bytes=0-\r\n"), std::string::npos);
}

TEST(HttpGet, AnyStatusReachesTheCallerAndRedirectsAreNotFollowed) {
  for (std::string status : {"404 Not Found", "302 Found", "503 Busy"}) {
    TestServer server([&](const std::string&, base::Stream& conn) {
      TestServer::write(conn, "HTTP/1.1 " + status +
                                  "\r\nLocation: http://127.0.0.1:9/elsewhere\r\n"
                                  "Content-Length: 4\r\nConnection: close\r\n\r\nnope");
    });
    Got got = fetch({.url = server.base() + "/app/latest.json"});
    ASSERT_TRUE(got.result) << status << ": " << got.result.error().text();
    // std::stoi reads the leading digits, so "302 Found" gives 302: the redirect's own status and
    // body come back, and the server saw a single request.
    EXPECT_EQ(*got.result, std::stoi(status)) << status;
    EXPECT_EQ(got.body, "nope");
    EXPECT_EQ(server.heads().size(), 1u);
  }
}

TEST(HttpGet, ACallbackEndsTheTransferEarlyWithoutFailing) {
  // 8 MiB is far more than one piece, so stopping early leaves most of it unread.
  const std::string body = payload(8 << 20);
  TestServer server([&](const std::string&, base::Stream& conn) {
    TestServer::write(conn, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body);
  });
  // With stopAfter 1 the first piece ends the transfer, yet the result is the status, not an
  // error.
  Got got = fetch({.url = server.base() + "/big"}, 1);
  ASSERT_TRUE(got.result) << got.result.error().text();
  EXPECT_EQ(*got.result, 200);
  EXPECT_LT(got.body.size(), body.size());

  bool bodySeen = false;
  // onHead returning false ends the call after the head; onPiece would set bodySeen if it ever
  // ran.
  auto headOnly = get(
      {.url = server.base() + "/big"}, [](int, const Headers&) { return false; },
      [&](std::span<const uint8_t>) { return bodySeen = true; });
  ASSERT_TRUE(headOnly) << headOnly.error().text();
  EXPECT_EQ(*headOnly, 200);
  EXPECT_FALSE(bodySeen);
}

// Transport failures, told apart by whether the head had arrived.
TEST(HttpGet, FailsOnBrokenTransportsBeforeAndAfterTheHead) {
  struct Case {
    const char* name;
    TestServer::Answer answer;
    bool headArrives;
  };
  const Case cases[] = {
      {"no answer at all", [](const std::string&, base::Stream&) {}, false},
      {"garbage",
       [](const std::string&, base::Stream& c) { TestServer::write(c, "hello\r\n\r\n"); }, false},
      {"body cut short",
       [](const std::string&, base::Stream& c) {
         TestServer::write(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + payload(500));
       },
       true},
#ifndef _WIN32  // Wine's WinHTTP takes the connection's close for the end of a chunked body
      {"chunked body without its end",
       [](const std::string&, base::Stream& c) {
         TestServer::write(c,
                           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n");
       },
       true},
#endif
      {"body stalls past the time-out",
       [](const std::string&, base::Stream& c) {
         TestServer::write(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         stall(c);
       },
       true},
      {"head stalls past the time-out", [](const std::string&, base::Stream& c) { stall(c); },
       false},
  };
  // Each case gets its own server. The 1500 ms time-out ends both stalls, and the 10 s bound shows
  // the failure came from it rather than from a hang.
  for (const auto& c : cases) {
    TestServer server(c.answer);
    auto started = std::chrono::steady_clock::now();
    Got got = fetch({.url = server.base() + "/x", .timeout = 1500ms});
    EXPECT_FALSE(got.result) << c.name;
    EXPECT_EQ(got.headStatus.has_value(), c.headArrives) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
}

TEST(HttpGet, FailsWhenNothingListensOrTheUrlIsNotHttp) {
  std::string closedBase;
  {
    // The temporary server is destroyed at the end of this statement, so the saved base points at
    // a port that no longer listens.
    closedBase = TestServer([](const std::string&, base::Stream&) {}).base();
  }
  for (std::string url : {closedBase + "/x", std::string("ftp://127.0.0.1/x"), std::string("")}) {
    Got got = fetch({.url = url, .timeout = 5s});
    EXPECT_FALSE(got.result) << url;
    EXPECT_FALSE(got.headStatus) << url;
  }
}

TEST(HttpGet, AStopRequestEndsATransferInProgress) {
  // Sends a head promising 100000 bytes, then one byte every 20 ms until writing fails.
  TestServer server([](const std::string&, base::Stream& c) {
    TestServer::write(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    uint8_t byte = 'x';
    while (c.write(std::span(&byte, 1))) std::this_thread::sleep_for(20ms);
  });
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  // With a 60 s time-out, only the stop can end this under 10 s; the non-empty body shows it cut
  // into a read in progress.
  Got got = fetch({.url = server.base() + "/x", .timeout = 60s, .stop = stop.get_token()});
  EXPECT_FALSE(got.result);
  EXPECT_FALSE(got.body.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace platform::http
