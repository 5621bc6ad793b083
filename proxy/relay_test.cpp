#include "proxy/relay.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/tcp/tcp.h"

namespace proxy {
namespace {

using namespace std::chrono_literals;

// A connected pair of loopback TCP streams.
struct Pair {
  std::unique_ptr<base::Stream> near, far;
};

Pair connectedPair() {
  platform::Endpoint at{platform::Addr::v4(127, 0, 0, 1), 0};
  auto listener = platform::listenTcp(at);
  EXPECT_TRUE(listener);
  at.port = (*listener)->port();
  Pair p;
  std::thread accepting([&] { p.far = std::move((*listener)->accept()).value_or(nullptr); });
  p.near = std::move(platform::connectTcp(at, 5s)).value_or(nullptr);
  accepting.join();
  EXPECT_TRUE(p.near && p.far);
  return p;
}

std::string readAll(base::Stream& s) {
  std::string out;
  uint8_t buf[4096];
  while (auto n = s.read(buf)) {
    if (*n == 0) break;
    out.append(buf, buf + *n);
  }
  return out;
}

base::Status send(base::Stream& s, const std::string& text) {
  return s.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// client <-> [inbound | relay | outbound] <-> server
class Relayed : public testing::Test {
 protected:
  void SetUp() override {
    in = connectedPair();
    out = connectedPair();
    relaying = std::jthread([this] {
      relay(*in.far, *out.near);
      relayEnded = true;
    });
  }
  base::Stream& client() { return *in.near; }
  base::Stream& server() { return *out.far; }

  Pair in, out;
  std::atomic<bool> relayEnded{false};
  std::jthread relaying;
};

TEST_F(Relayed, CarriesBothWaysAndPassesEachEndOnAsAHalfClose) {
  std::string upload(2 << 20, 'u');
  std::thread uploading([&] {
    EXPECT_TRUE(send(client(), upload));
    client().shutdownWrite();
  });
  EXPECT_EQ(readAll(server()), upload);
  uploading.join();
  // The server still answers after the client's end, and its own end reaches the client.
  ASSERT_TRUE(send(server(), "answer"));
  server().shutdownWrite();
  EXPECT_EQ(readAll(client()), "answer");
  relaying.join();
  EXPECT_TRUE(relayEnded);
}

TEST_F(Relayed, AFailedSideEndsBothDirections) {
  ASSERT_TRUE(send(client(), "hello"));
  uint8_t buf[5];
  size_t got = 0;
  while (got < sizeof buf) got += server().read({buf + got, sizeof buf - got}).value_or(0);
  // The outbound connection fails under the relay: the client's side must end too, although
  // the client never ended its own direction.
  out.near->close();
  EXPECT_EQ(readAll(client()), "");
  relaying.join();
  EXPECT_TRUE(relayEnded);
}

}  // namespace
}  // namespace proxy
