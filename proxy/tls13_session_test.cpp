// The TLS client against the project's own test server: the hybrid group with an independent
// ML-KEM, a HelloRetryRequest, every suite, the record shapes a REALITY server sends, and what
// may come after the handshake.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tcp/tcp.h"
#include "proxy/reality.h"
#include "proxy/reality_handshake.h"
#include "proxy/tls13_test_server.h"
#include "proxy/tls13_test_util.h"

namespace proxy::tls13 {
namespace {

using testing::hex;
using testing::TestServer;
using testing::TestServerOptions;

// The worked example's server key (RFC 7748's Bob).
constexpr const char* kServerPrivate =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr const char* kServerPublic =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr int64_t kNow = 1'790'000'000;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class TlsSession : public ::testing::Test {
 protected:
  // Runs both handshakes on a loopback connection: gives the server's result and keeps the
  // client's in `client`.
  base::Status start(TestServerOptions options) {
    options.realityPrivateKey = hex(kServerPrivate);
    auto listener = platform::listenTcp(*platform::parseEndpoint("127.0.0.1:0"));
    if (!listener) return base::fail(listener.error());
    auto tcp = platform::connectTcp(
        platform::Endpoint{platform::Addr::v4(127, 0, 0, 1), (*listener)->port()},
        std::chrono::seconds(5));
    if (!tcp) return base::fail(tcp.error());
    auto accepted = (*listener)->accept();
    if (!accepted) return base::fail(accepted.error());
    server = std::make_unique<TestServer>(std::move(*accepted), options);
    base::Status serverDone;
    std::thread serverSide([&] { serverDone = server->handshake(); });
    Reality reality;
    reality.serverName = "www.example.test";
    Bytes key = hex(kServerPublic);
    std::copy(key.begin(), key.end(), reality.publicKey.begin());
    reality.shortId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    RealityEnvironment environment;
    environment.clock = &clock;
    environment.random = testing::seededRandom(7);
    client = realityHandshake(std::move(*tcp), reality, environment);
    serverSide.join();  // a client that fails closes the connection, which ends the server too
    return serverDone;
  }

  // Reads from the client until `count` bytes came.
  Bytes readExactly(size_t count) {
    Bytes got;
    uint8_t buf[16384];
    while (got.size() < count) {
      auto n = (*client)->read(std::span(buf).first(std::min(sizeof buf, count - got.size())));
      if (!n || *n == 0) break;
      got.insert(got.end(), buf, buf + *n);
    }
    return got;
  }

  base::FakeClock clock{base::fromUnixSeconds(kNow)};
  std::unique_ptr<TestServer> server;
  base::Result<std::unique_ptr<SecureStream>> client = base::fail("not started");
};

struct Shape {
  const char* name;
  uint16_t group;
  uint16_t suite;
  uint16_t retryGroup;
  bool oneRecordFlight;
  size_t padding;
};

void PrintTo(const Shape& shape, std::ostream* out) {
  *out << shape.name;
}

class TlsHandshake : public TlsSession, public ::testing::WithParamInterface<Shape> {};

TEST_P(TlsHandshake, CompletesAndCarriesDataBothWays) {
  const Shape& shape = GetParam();
  TestServerOptions options;
  options.group = shape.group;
  options.suite = shape.suite;
  options.retryGroup = shape.retryGroup;
  options.oneRecordFlight = shape.oneRecordFlight;
  options.handshakePadding = shape.padding;
  auto started = start(options);
  ASSERT_TRUE(client) << client.error().text();
  ASSERT_TRUE(started) << started.error().text();

  // The token the server opened: version 26.9.8, the clock's time, the short ID.
  EXPECT_EQ(testing::toHex(server->token()),
            "1a090800"
            "6ab13b80"
            "0123456789abcdef");

  ASSERT_TRUE((*client)->write(text("from the client")));
  auto received = server->receive();
  ASSERT_TRUE(received && *received) << (received ? "end" : received.error().text());
  EXPECT_EQ((*received)->type, ContentType::applicationData);
  EXPECT_EQ((*received)->content, text("from the client"));
  ASSERT_TRUE(server->send(ContentType::applicationData, text("from the server"), 100));
  EXPECT_EQ(readExactly(15), text("from the server"));
}

INSTANTIATE_TEST_SUITE_P(
    , TlsHandshake,
    ::testing::Values(
        Shape{"HybridAes128PaddedRecords", kGroupX25519Mlkem768, kAes128GcmSha256, 0, false, 300},
        Shape{"HybridAes256OneRecord", kGroupX25519Mlkem768, kAes256GcmSha384, 0, true, 0},
        Shape{"HybridChacha20", kGroupX25519Mlkem768, kChacha20Poly1305Sha256, 0, false, 0},
        Shape{"X25519OneRecordPadded", kGroupX25519, kAes128GcmSha256, 0, true, 1000},
        Shape{"RetryRequestForP256", kGroupX25519, kAes256GcmSha384, kGroupP256, false, 0},
        Shape{"RetryRequestForP384", kGroupX25519, kChacha20Poly1305Sha256, kGroupP384, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsSession, SecondHelloAfterRetryKeepsTheTokenAndSendsBackTheCookie) {
  TestServerOptions options;
  options.retryGroup = kGroupP256;
  ASSERT_TRUE(start(options));
  const Bytes& second = server->secondHello();
  ASSERT_GT(second.size(), 71u);
  // The session ID (the sealed token) is the first hello's: the server opened it from there.
  EXPECT_EQ(server->token()[0], 26);
  // One share only, P-256's 65-byte point; the cookie is checked by the server itself.
  EXPECT_NE(testing::toHex(second).find("00330047004500170041"), std::string::npos);
}

TEST_F(TlsSession, RetryRequestForAGroupAlreadyOfferedIsRefused) {
  TestServerOptions options;
  options.retryGroup = kGroupX25519;  // the hello carried a share for it already
  EXPECT_FALSE(start(options));
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().text().find("группой, которую нельзя просить"), std::string::npos)
      << client.error().text();
}

TEST_F(TlsSession, ForeignCertificateIsRefusedWithBadCertificate) {
  TestServerOptions options;
  options.foreignCertificate = true;
  auto serverSide = start(options);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), reality::kNotAuthenticated);
  // As a browser would, the client told the site why before it closed.
  ASSERT_FALSE(serverSide);
  EXPECT_EQ(serverSide.error().text(), "test server: the client sent alert 42");
}

TEST_F(TlsSession, SkipsEmptyRecordsAndTicketsAndFollowsKeyUpdates) {
  ASSERT_TRUE(start({}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server->send(ContentType::applicationData, {}, 40));
  const uint8_t ticket[] = {4, 0, 0, 13, 0, 0, 0, 60, 1, 2, 3, 4, 0, 1, 9, 0, 0};
  ASSERT_TRUE(server->send(ContentType::handshake, ticket));
  ASSERT_TRUE(server->sendKeyUpdate(true));
  ASSERT_TRUE(server->send(ContentType::applicationData, text("after the update"), 7));
  EXPECT_EQ(readExactly(16), text("after the update"));

  // Asked for one, the client's next write starts with its own KeyUpdate, then the new key.
  ASSERT_TRUE((*client)->write(text("reply")));
  auto keyUpdate = server->receive();
  ASSERT_TRUE(keyUpdate && *keyUpdate);
  EXPECT_EQ((*keyUpdate)->type, ContentType::handshake);
  EXPECT_EQ((*keyUpdate)->content, (Bytes{24, 0, 0, 1, 0}));
  auto reply = server->receive();
  ASSERT_TRUE(reply && *reply) << (reply ? "end" : reply.error().text());
  EXPECT_EQ((*reply)->content, text("reply"));
}

struct Ending {
  const char* name;
  Bytes alert;     // empty: the connection just closes
  bool clean;      // read gives the end of the stream rather than an error
  bool dataFirst;  // a record of data goes before the end
};

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

class TlsEnding : public TlsSession, public ::testing::WithParamInterface<Ending> {};

TEST_P(TlsEnding, ReadEndsAsTheServerSays) {
  ASSERT_TRUE(start({}));
  if (GetParam().dataFirst) {
    ASSERT_TRUE(server->send(ContentType::applicationData, text("last")));
  }
  if (GetParam().alert.empty()) {
    server->connection().shutdownWrite();
  } else {
    ASSERT_TRUE(server->send(ContentType::alert, GetParam().alert));
  }
  if (GetParam().dataFirst) {
    EXPECT_EQ(readExactly(4), text("last"));
  }
  uint8_t buf[16];
  auto end = (*client)->read(buf);
  if (GetParam().clean) {
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_EQ(*end, 0u);
  } else {
    EXPECT_FALSE(end);
  }
}

INSTANTIATE_TEST_SUITE_P(, TlsEnding,
                         ::testing::Values(Ending{"CloseNotify", {1, 0}, true, true},
                                           Ending{"CloseNotifyBeforeAnyData", {1, 0}, true, false},
                                           Ending{"FatalAlert", {2, 80}, false, true},
                                           Ending{"TruncatedWithoutCloseNotify", {}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsSession, ShutdownWriteSendsCloseNotify) {
  ASSERT_TRUE(start({}));
  (*client)->shutdownWrite();
  auto alert = server->receive();
  ASSERT_TRUE(alert && *alert);
  EXPECT_EQ((*alert)->type, ContentType::alert);
  EXPECT_EQ((*alert)->content, (Bytes{1, 0}));
  auto end = server->receive();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(TlsSession, DetachReaderGivesPlaintextThenTheUndecryptedBytes) {
  ASSERT_TRUE(start({}));
  auto first = server->seal(ContentType::applicationData, text("abcdef"));
  auto second = server->seal(ContentType::applicationData, text("ghi"));
  ASSERT_TRUE(first && second);
  Bytes wire = *first;
  wire.insert(wire.end(), second->begin(), second->end());
  Bytes raw = text("raw bytes after the switch");
  wire.insert(wire.end(), raw.begin(), raw.end());
  ASSERT_TRUE(server->sendRaw(wire));

  EXPECT_EQ(readExactly(2), text("ab"));
  Bytes expected = text("cdef");
  expected.insert(expected.end(), second->begin(), second->end());
  expected.insert(expected.end(), raw.begin(), raw.end());
  Bytes got = (*client)->detachReader();
  uint8_t buf[256];
  while (got.size() < expected.size()) {
    auto n = (*client)->transport().read(buf);
    ASSERT_TRUE(n && *n > 0);
    got.insert(got.end(), buf, buf + *n);
  }
  EXPECT_EQ(got, expected);
  EXPECT_FALSE((*client)->read(buf));
}

// A server that takes the connection and never answers: the handshake gives up on its deadline
// or when the caller stops it, instead of waiting forever.
TEST(RealityDeadline, SilentServerIsGivenUpOnInTimeOrWhenStopped) {
  auto listener = platform::listenTcp(*platform::parseEndpoint("127.0.0.1:0"));
  ASSERT_TRUE(listener);
  for (bool stopped : {false, true}) {
    auto tcp = platform::connectTcp(
        platform::Endpoint{platform::Addr::v4(127, 0, 0, 1), (*listener)->port()},
        std::chrono::seconds(5));
    ASSERT_TRUE(tcp);
    auto silent = (*listener)->accept();
    ASSERT_TRUE(silent);
    std::stop_source stop;
    RealityEnvironment environment;
    environment.timeout =
        stopped ? std::chrono::milliseconds(60'000) : std::chrono::milliseconds(200);
    environment.stop = stop.get_token();
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stopped) stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    Reality reality;
    Bytes key = hex(kServerPublic);
    std::copy(key.begin(), key.end(), reality.publicKey.begin());
    auto session = realityHandshake(std::move(*tcp), reality, environment);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), stopped ? kRealityStopped : kRealityTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

// One reader and one writer thread on the session at once, the server echoing: run under the
// thread sanitizer too.
TEST_F(TlsSession, ReaderAndWriterRunOnTwoThreads) {
  ASSERT_TRUE(start({}));
  constexpr size_t kTotal = 4 << 20;
  Bytes payload(kTotal);
  for (size_t i = 0; i < kTotal; ++i) payload[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  std::thread echo([&] {
    size_t echoed = 0;
    bool updated = false;
    while (echoed < kTotal) {
      auto record = server->receive();
      if (!record || !*record) return;
      // The client's answer to our KeyUpdate is not data.
      if ((*record)->type != ContentType::applicationData) continue;
      if (!server->send(ContentType::applicationData, (*record)->content)) return;
      echoed += (*record)->content.size();
      // Halfway, a KeyUpdate that the writer must answer while the reader applies it.
      if (!updated && echoed > kTotal / 2) updated = server->sendKeyUpdate(true).has_value();
    }
  });
  std::thread writer([&] {
    for (size_t at = 0; at < kTotal; at += 65536) {
      if (!(*client)->write(std::span(payload).subspan(at, 65536))) return;
    }
  });
  Bytes echoed = readExactly(kTotal);
  writer.join();
  echo.join();
  EXPECT_TRUE(echoed == payload);
}

}  // namespace
}  // namespace proxy::tls13
