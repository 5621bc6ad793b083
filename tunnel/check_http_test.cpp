/*
 * Tests the URL parser, and tests CheckClient against the fake CheckServer. The fixture gives
 * every check its own Deadline whose 8-second wait ends only when the test calls sleeper.pass, so
 * real time never decides a result. The server answers requests from a queue, the last reply
 * repeating. The number of dials shows whether a connection was reused.
 */
#include "tunnel/check_http.h"

#include <gtest/gtest.h>

#include <thread>

#include "tunnel/check_fakes.h"

namespace tunnel {
namespace {

using testing::CheckServer;
using testing::Reply;

// Each case gives a URL and its expected host, port and target. The default URL must parse,
// because the fixture dereferences its result unchecked.
TEST(ParseCheckUrl, TakesHttpUrlsApart) {
  struct Case {
    std::string url, host;
    uint16_t port;
    std::string target;
  } cases[] = {
      {kDefaultCheckUrl, "connectivitycheck.gstatic.com", 80, "/generate_204"},
      {"HTTP://10.0.0.1:8080", "10.0.0.1", 8080, "/"},
      {"http://[fd00::1]:81/x?y=1#part", "fd00::1", 81, "/x?y=1"},
      {"http://check.example?q", "check.example", 80, "/?q"},
      {"http://check.example:/", "check.example", 80, "/"},
  };
  for (const Case& c : cases) {
    auto url = parseCheckUrl(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error().text();
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

// Each case checks the reason after the shared badUrl prefix, which pins down the exact check that
// refused it.
TEST(ParseCheckUrl, RefusesWhatIsNotAnHttpUrlWithAHost) {
  struct Case {
    std::string url, why;
  } cases[] = {
      {"https://check.example/", "нужен адрес http://"},
      {"check.example/generate_204", "нужен адрес http://"},
      {"", "нужен адрес http://"},
      {"http:///generate_204", "нет имени узла"},
      {"http://:8080/", "нет имени узла"},
      {"http://check.example:0/", "неверный порт"},
      {"http://check.example:65536/", "неверный порт"},
      {"http://check.example:8o/", "неверный порт"},
      {"http://user@check.example/", "имя пользователя не допускается"},
      {"http://check.example/a b", "недопустимый символ"},
      {"http://check.example/\r\nX: 1", "недопустимый символ"},
      {"http://[fd00::1/", "нет закрывающей скобки"},
      {"http://[192.0.2.1]/", "в скобках не адрес IPv6"},
      {"http://[fd00::1]x/", "лишнее после скобки"},
  };
  for (const Case& c : cases) {
    auto url = parseCheckUrl(c.url);
    ASSERT_FALSE(url) << c.url;
    EXPECT_EQ(url.error().text(), "неверный адрес проверки связи: " + c.why) << c.url;
  }
}

struct CheckClientTest : ::testing::Test {
  // One check under a timer that never runs out unless the test says so.
  base::Status check() {
    // A fresh Deadline for every check. stop is never requested in these tests, so only
    // sleeper.pass can expire it.
    Deadline deadline(sleeper.fn(), std::chrono::seconds(8), stop.get_token());
    return client.get(deadline);
  }
  // dialTo records every dial, refused ones included, so this counts connection attempts.
  size_t dials() {
    std::lock_guard lock(server->mu);
    return server->destinations.size();
  }

  // The dial closure shares this server, so a test can change its replies between checks.
  std::shared_ptr<CheckServer> server = std::make_shared<CheckServer>();
  testing::FakeSleeper sleeper;
  std::stop_source stop;
  CheckClient client{*parseCheckUrl(kDefaultCheckUrl), testing::dialTo(server)};
};

TEST_F(CheckClientTest, AsksForTheUrlThroughTheDial) {
  ASSERT_TRUE(check());
  EXPECT_EQ(server->destinations, std::vector<std::string>{"tcp:connectivitycheck.gstatic.com:80"});
  EXPECT_EQ(server->requests,
            std::vector<std::string>{"GET /generate_204 HTTP/1.1\r\n"
                                     "Host: connectivitycheck.gstatic.com\r\n\r\n"});

  // A second client shows the bracketed IPv6 host, with its non-default port, in both the dial
  // destination and the Host header.
  CheckClient other(*parseCheckUrl("http://[fd00::1]:8080/x?y"), testing::dialTo(server));
  Deadline deadline(sleeper.fn(), std::chrono::seconds(8), stop.get_token());
  ASSERT_TRUE(other.get(deadline));
  EXPECT_EQ(server->destinations.back(), "tcp:[fd00::1]:8080");
  EXPECT_EQ(server->requests.back(), "GET /x?y HTTP/1.1\r\nHost: [fd00::1]:8080\r\n\r\n");
}

// Any reply counts; how its body is framed decides whether the next check reuses the connection.
TEST_F(CheckClientTest, ReadsEveryReplyToItsEndAndKeepsTheConnectionWhereItCan) {
  // answered is the first check's result. kept says whether the second check reused the first
  // connection, that is, one dial instead of two.
  struct Case {
    std::string name;
    Reply reply;
    bool answered, kept;
  } cases[] = {
      {"204", {"HTTP/1.1 204 No Content\r\n\r\n"}, true, true},
      {"404 with a body", {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!"}, true, true},
      {"500, closing",
       {"HTTP/1.1 500 Oops\r\nConnection: keep-alive, Close\r\nContent-Length: 0\r\n\r\n"},
       true,
       false},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
        "5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n"},
       true,
       true},
      {"interim first",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
       true,
       true},
      {"to the close", {"HTTP/1.0 200 OK\r\n\r\nall of it", true}, true, false},
      {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true}, true, false},
      {"bad chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, true, false},
      {"more than asked",
       {"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
       true,
       false},
      {"not http", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, false, false},
      {"two lengths",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
       false,
       false},
      {"head cut short", {"HTTP/1.1 204 No Content\r\n", true}, false, false},
      {"nothing", {"", true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and client for each case keep dial counts from adding up.
    server = std::make_shared<CheckServer>();
    // The case's reply answers the first request and a plain 204 answers every later one, so the
    // second check always succeeds.
    server->replies = {c.reply, {"HTTP/1.1 204 No Content\r\n\r\n"}};
    client = CheckClient(*parseCheckUrl(kDefaultCheckUrl), testing::dialTo(server));
    EXPECT_EQ(check().has_value(), c.answered);
    ASSERT_TRUE(check());
    // Example: "more than asked" sends two replies to one request. The leftover bytes stop
    // readReply from keeping the connection, so the second check dials again and the count is 2.
    EXPECT_EQ(dials(), c.kept ? 1u : 2u);
  }
}

TEST_F(CheckClientTest, AKeptConnectionTheServerClosedIsReplacedOnce) {
  // The first check keeps its connection after the 204. On the second check, that connection ends
  // with no reply. The one retry dials and gets the same empty close, giving two dials.
  server->replies = {{"HTTP/1.1 204 No Content\r\n\r\n"}, {"", true}};
  ASSERT_TRUE(check());
  // the kept connection ends without a reply, and so does the new one: no third try
  EXPECT_FALSE(check());
  EXPECT_EQ(dials(), 2u);

  server->replies = {{"HTTP/1.1 204 No Content\r\n\r\n"}};
  // The failed check dropped its connection, so this check dials a third time.
  ASSERT_TRUE(check());
  // The kept connection ends empty, but the retry's dial gets a 204, so the check succeeds with a
  // fourth dial.
  server->replies = {{"", true}, {"HTTP/1.1 204 No Content\r\n\r\n"}};
  EXPECT_TRUE(check());
  EXPECT_EQ(dials(), 4u);

  // a connection that cannot be made fails the check; the next one dials again
  server->replies = {{"", false, true}, {"HTTP/1.1 204 No Content\r\n\r\n"}};
  // A new client has no kept connection. The refusal reaches connect and fails the check without a
  // retry. The refused dial and the next one both count, which makes 6.
  client = CheckClient(*parseCheckUrl(kDefaultCheckUrl), testing::dialTo(server));
  EXPECT_FALSE(check());
  EXPECT_TRUE(check());
  EXPECT_EQ(dials(), 6u);
}

TEST_F(CheckClientTest, TheTimerClosesAConnectionThatDoesNotAnswer) {
  // Reply{} never answers, so the check blocks in read until the test passes the timer.
  server->replies = {Reply{}};
  base::Status st;
  std::thread probe([&] { st = check(); });
  // Once the request has arrived, the connection is already tracked, so the expiring timer is what
  // closes it.
  ASSERT_TRUE(server->awaitRequests(1));
  sleeper.pass(std::chrono::seconds(8));
  probe.join();
  EXPECT_FALSE(st);
  std::lock_guard lock(server->mu);
  // One close only: expire and drop close the same connection, and the fake counts each
  // connection's close once.
  EXPECT_EQ(server->closed, 1);
}

}  // namespace
}  // namespace tunnel
