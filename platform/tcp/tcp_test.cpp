/*
 * Tests the TCP streams and listeners over loopback. Connected pairs over IPv4 and IPv6 carry data
 * both ways with a half-close, close wakes blocked calls, and a failed connect names its address.
 */
#include "platform/tcp/tcp.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

Endpoint loopback(bool v6, uint16_t port = 0) {
  Endpoint e;
  e.addr.v6 = v6;
  // The IPv6 loopback address ::1 ends in byte 1.
  if (v6)
    e.addr.bytes[15] = 1;
  else
    e.addr = Addr::v4(127, 0, 0, 1);
  e.port = port;
  return e;
}

std::string readAll(base::Stream& s) {
  std::string out;
  std::vector<uint8_t> buf(64 * 1024);
  while (true) {
    auto n = s.read(buf);
    if (!n || *n == 0) return out;
    out.append(buf.begin(), buf.begin() + static_cast<long>(*n));
  }
}

base::Status writeText(base::Stream& s, const std::string& text) {
  return s.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

class TcpPair : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto l = listenTcp(loopback(GetParam()));
    ASSERT_TRUE(l) << l.error().text();
    listener = std::move(*l);
    // Accepting on a second thread lets connectTcp run on this one. The join comes before the
    // checks, so server is set by the time it is tested.
    std::thread accepting([&] {
      auto s = listener->accept();
      if (s) server = std::move(*s);
    });
    auto c = connectTcp(loopback(GetParam(), listener->port()), 5s);
    accepting.join();
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(server);
    client = std::move(*c);
  }

  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<base::Stream> server;
  std::unique_ptr<base::Stream> client;
};

TEST_P(TcpPair, CarriesBytesBothWaysAndHalfCloseLetsTheAnswerThrough) {
  // 3 MiB is more than the socket buffers hold, so the writer blocks until the reader drains. The
  // i*131%251 pattern makes lost or reordered bytes show up.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  std::thread sending([&] {
    ASSERT_TRUE(writeText(*client, big));
    client->shutdownWrite();
  });
  EXPECT_EQ(readAll(*server), big);  // ends with the client's half-close
  sending.join();
  ASSERT_TRUE(writeText(*server, "answer after the end"));
  server->shutdownWrite();
  EXPECT_EQ(readAll(*client), "answer after the end");
}

TEST_P(TcpPair, CloseWakesABlockedReaderAndRefusesLaterCalls) {
  std::optional<base::Result<size_t>> got;
  std::thread reading([&] {
    uint8_t b[16];
    got.emplace(client->read(b));
  });
  // Gives the reader time to block inside read before close is called.
  std::this_thread::sleep_for(50ms);
  client->close();
  reading.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  EXPECT_FALSE(writeText(*client, "x"));
  client->close();  // again: nothing happens
}

INSTANTIATE_TEST_SUITE_P(Families, TcpPair, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(TcpConnect, APortNobodyListensOnFailsWithTheAddressInTheText) {
  auto l = listenTcp(loopback(false));
  ASSERT_TRUE(l);
  uint16_t port = (*l)->port();
  // Destroying the listener closes its socket, so the connect is refused.
  l->reset();  // the port is free again, and nobody listens there
  auto c = connectTcp(loopback(false, port), 5s);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text().find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << c.error().text();
}

TEST(TcpListen, CloseWakesAWaitingAccept) {
  auto l = listenTcp(loopback(false));
  ASSERT_TRUE(l);
  std::optional<bool> accepted;
  // accepted stays empty until accept returns; false means accept failed after close.
  std::thread waiting([&] { accepted = (*l)->accept().has_value(); });
  std::this_thread::sleep_for(50ms);
  (*l)->close();
  waiting.join();
  EXPECT_EQ(accepted, false);
}

}  // namespace
}  // namespace platform
