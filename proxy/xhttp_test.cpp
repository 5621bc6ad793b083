/*
 * Tests the XHTTP stream-one pieces (path normalisation, request headers with their Referer
 * padding, the dated Chrome version, the status check), then XhttpClient against in-memory HTTP/2
 * servers. The fixture's dial function makes one memory pipe per call and hands its far end to a
 * new H2TestServer stored in `servers`. So dials() counts connections, and server(i) reaches the
 * requests the i-th server recorded. The client tests drive open, write, shutdownWrite, read and
 * close on the streams, then compare what was echoed back and what the server saw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "proxy/fake_stream.h"
#include "proxy/h2_test_server.h"
#include "proxy/xhttp_client.h"
#include "proxy/xhttp_request.h"

namespace proxy {
namespace {

using namespace std::chrono_literals;

std::string header(const H2Headers& headers, std::string_view name) {
  for (const H2Header& h : headers)
    if (h.name == name) return h.value;
  return "<none>";
}

// Everything after the first "?" is the query, "&" and all; an empty configuration yields just
// "/".
TEST(XhttpPath, GetsOneLeadingAndOneTrailingSlashAndKeepsItsQueryApart) {
  struct Case {
    const char* configured;
    const char* path;
    const char* query;
  } cases[] = {
      {"x", "/x/", ""},
      {"/x", "/x/", ""},
      {"/x/", "/x/", ""},
      {"", "/", ""},
      {"/a/b", "/a/b/", ""},
      {"x?ed=2048", "/x/", "ed=2048"},
      {"/x/?a=1&b", "/x/", "a=1&b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    XhttpPath p = normalizeXhttpPath(c.configured);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.query, c.query);
  }
}

TEST(XhttpRequest, IsAPostWhosePaddingStandsInTheRefererWithinTheServersBounds) {
  for (uint32_t pick : {0u, kMaxPadding - kMinPadding}) {
    // Stands in for Random: any call returns the pick clamped below its bound, so with a bound
    // above 899 the two runs give paddings of 100 + 0 = 100 and 100 + 899 = 999, the two ends of
    // the range.
    auto fixed = [pick](uint32_t bound) { return std::min(pick, bound - 1); };
    H2Headers h = streamOneRequest("www.example.test", normalizeXhttpPath("xh?ed=1"), 150, fixed);
    // pseudo-headers first, as HTTP/2 demands
    ASSERT_GE(h.size(), 4u);
    EXPECT_EQ(h[0], (H2Header{":method", "POST"}));
    EXPECT_EQ(h[1], (H2Header{":scheme", "https"}));
    EXPECT_EQ(h[2], (H2Header{":authority", "www.example.test"}));
    // The configured query follows the normalised path in :path, but the Referer below carries
    // only x_padding.
    EXPECT_EQ(h[3], (H2Header{":path", "/xh/?ed=1"}));
    EXPECT_EQ(header(h, "content-type"), "application/grpc");
    // The version in the user agent is the chromeVersion argument, not one computed from the date.
    EXPECT_NE(header(h, "user-agent").find("Chrome/150.0.0.0"), std::string::npos);
    const std::string prefix = "https://www.example.test/xh/?x_padding=";
    std::string referer = header(h, "referer");
    ASSERT_EQ(referer.substr(0, prefix.size()), prefix);
    std::string padding = referer.substr(prefix.size());
    EXPECT_EQ(padding.size(), kMinPadding + pick);
    EXPECT_EQ(padding.find_first_not_of('X'), std::string::npos);
    EXPECT_GE(padding.size(), 100u);
    EXPECT_LE(padding.size(), 999u);
  }
}

TEST(XhttpRequest, ChromeVersionFollowsTheDate) {
  using namespace std::chrono;
  // The version steps from 133 to 134 between March 3 and March 4, 2025, and any earlier date
  // still gives 133, so 133 is a floor.
  EXPECT_EQ(chromeMajorVersion(sys_days{year{2025} / February / 4}), 133);
  EXPECT_EQ(chromeMajorVersion(sys_days{year{2025} / March / 3}), 133);
  EXPECT_EQ(chromeMajorVersion(sys_days{year{2025} / March / 4}), 134);
  EXPECT_EQ(chromeMajorVersion(sys_days{year{2020} / January / 1}), 133);
}

TEST(XhttpResponse, OnlyA200CarriesTheDownlink) {
  struct Case {
    int status;
    const char* says;  // empty: accepted
  } cases[] = {{200, ""},
               {400, "400: не принял заполнение"},
               {404, "404: не обслуживает"},
               {204, "204"},
               {500, "500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto st = checkXhttpResponse(H2Response{c.status, {}});
    // An empty `says` is the only case expected to pass; for the others the error text must
    // contain `says`.
    EXPECT_EQ(st.has_value(), *c.says == 0);
    if (!st) {
      EXPECT_NE(st.error().text().find(c.says), std::string::npos) << st.error().text();
    }
  }
}

// The client against a small HTTP/2 server in memory; every dial makes a new connection to a new
// server.
struct XhttpClientTest : ::testing::Test {
  // Each client dials through the lambda below, which captures `options` by value so every new
  // server gets the same status and behaviour.
  XhttpClient client(testing::H2TestServerOptions options = {}) {
    return XhttpClient(
        [this, options]() -> base::Result<std::unique_ptr<base::Stream>> {
          auto [near, far] = testing::memoryPipe();
          // `servers` is shared with server() and dials(), which take the same mutex.
          std::lock_guard lock(mu);
          servers.push_back(std::make_unique<testing::H2TestServer>(std::move(far), options));
          return std::move(near);
        },
        "www.example.test", "/xh");
  }
  testing::H2TestServer& server(size_t i = 0) {
    std::lock_guard lock(mu);
    return *servers.at(i);
  }
  size_t dials() {
    std::lock_guard lock(mu);
    return servers.size();
  }

  std::mutex mu;
  std::vector<std::unique_ptr<testing::H2TestServer>> servers;
};

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> out(size);
  // Bytes depend on the position, so a dropped, duplicated or reordered chunk changes the
  // comparison.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

TEST_F(XhttpClientTest, CarriesMoreThanTheWindowsBothWaysAndPassesTheHalfCloseOn) {
  XhttpClient xhttp = client();
  auto stream = xhttp.open();
  ASSERT_TRUE(stream) << stream.error().text();
  // several times every window: flow control must give them back as the data is read
  const auto sent = pattern(3 * H2Connection::kStreamWindow + 12345);
  // Writing on its own thread while this one reads: the echo keeps flowing only as long as the
  // echoed data is read, so writing everything first could stall once the windows fill.
  std::thread writer([&] {
    EXPECT_TRUE((*stream)->write(sent));
    (*stream)->shutdownWrite();
  });
  auto echoed = testing::readAll(**stream);
  writer.join();
  EXPECT_EQ(echoed, sent);
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].bodyEnded);
  EXPECT_EQ(requests[0].bodyBytes, sent.size());
  // The client's "/xh" reaches the server normalised to "/xh/".
  EXPECT_EQ(header(requests[0].headers, ":path"), "/xh/");
}

TEST_F(XhttpClientTest, ManyRequestsShareOneConnectionAndAClosedOneIsReset) {
  XhttpClient xhttp = client();
  std::vector<std::unique_ptr<base::Stream>> streams;
  for (int i = 0; i < 5; ++i) {
    auto s = xhttp.open();
    ASSERT_TRUE(s) << s.error().text();
    streams.push_back(std::move(*s));
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    std::vector<uint8_t> data(10 + i, static_cast<uint8_t>(i));
    ASSERT_TRUE(streams[i]->write(data));
    EXPECT_EQ(testing::readExactly(*streams[i], data.size()), data);
  }
  // Five requests, one dial: they are streams of a single connection.
  EXPECT_EQ(dials(), 1u);
  streams[2]->close();
  std::vector<uint8_t> buf(4);
  EXPECT_FALSE(streams[2]->read(buf));
  ASSERT_TRUE(streams[3]->write(buf)) << "the others go on";
  EXPECT_EQ(testing::readExactly(*streams[3], 4).size(), 4u);
  auto closed = [&] { return server().requests().at(2).resetCode == 8; };  // CANCEL
  // The reset reaches the server asynchronously, so this polls for up to 100 × 10 ms.
  for (int i = 0; i < 100 && !closed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed());
}

TEST_F(XhttpClientTest, AnAnswerOtherThan200FailsTheFirstRead) {
  XhttpClient xhttp = client({.status = 404});
  auto stream = xhttp.open();
  ASSERT_TRUE(stream);
  // The status is not awaited before writing, so the 404 only shows up at the first read.
  ASSERT_TRUE((*stream)->write(pattern(10))) << "the first data goes before the answer";
  std::vector<uint8_t> buf(16);
  auto n = (*stream)->read(buf);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().text().find("404"), std::string::npos) << n.error().text();
}

TEST_F(XhttpClientTest, AResetWithNoErrorAfterTheAnswerIsANormalEnd) {
  // With endEarly the server resets the stream with NO_ERROR after answering; the read must report
  // a clean end of 0 bytes.
  XhttpClient xhttp = client({.endEarly = true});
  auto stream = xhttp.open();
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->write(pattern(100)));
  EXPECT_EQ(testing::readExactly(**stream, 100), pattern(100));
  std::vector<uint8_t> buf(8);
  auto end = (*stream)->read(buf);
  ASSERT_TRUE(end) << end.error().text();
  EXPECT_EQ(*end, 0u);
}

TEST_F(XhttpClientTest, AConnectionTheServerEndedFailsItsRequestsAndTheNextOneDialsAgain) {
  XhttpClient xhttp = client();
  ASSERT_TRUE(xhttp.check());
  auto first = xhttp.open();
  ASSERT_TRUE(first);
  // The server drops the connection under an open request: that request's read fails, while the
  // next open dials a second connection.
  server().hangUp();
  std::vector<uint8_t> buf(4);
  EXPECT_FALSE((*first)->read(buf));
  auto second = xhttp.open();
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE((*second)->write(pattern(4)));
  EXPECT_EQ(testing::readExactly(**second, 4), pattern(4));
  EXPECT_EQ(dials(), 2u);
  xhttp.close();
  EXPECT_FALSE(xhttp.open()) << "a closed client dials no more";
}

}  // namespace
}  // namespace proxy
