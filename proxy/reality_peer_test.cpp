// Our REALITY client against the independent test peer on loopback: the peer's own log says
// whether the handshake authenticated, and a plain VLESS request echoes through it. Skipped when
// the peer's programs are not built (VELTRANO_REALITY_PEER names their folder).
#include <thread>

#include <gtest/gtest.h>

#include "proxy/reality.h"
#include "proxy/reality_peer_fixture.h"

namespace proxy {
namespace {

using peer_test::RealityPeer;
using peer_test::waitForLine;
using tls13::Bytes;

TEST_F(RealityPeer, AuthenticatesAndEchoesBothWays) {
  auto session = connect(reality());
  ASSERT_TRUE(session) << session.error().text();

  // Larger than several records each way, written while the echo comes back.
  Bytes payload(300'000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Bytes first = vlessRequest();
  first.insert(first.end(), payload.begin(), payload.begin() + 1000);
  std::jthread writer([&] {
    ASSERT_TRUE((*session)->write(first));
    ASSERT_TRUE((*session)->write(std::span(payload).subspan(1000)));
    (*session)->shutdownWrite();
  });
  Bytes received;
  uint8_t buf[20000];
  for (;;) {
    auto n = (*session)->read(buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    received.insert(received.end(), buf, buf + *n);
  }
  writer.join();
  ASSERT_EQ(received.size(), payload.size() + 2);
  EXPECT_EQ(received[0], 0);  // VLESS response header: version 0, no addons
  EXPECT_EQ(received[1], 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin() + 2));
  (*session)->close();

  std::string log = waitForLine(peerLog(), "result=authenticated");
  EXPECT_NE(log.find("result=authenticated sni=www.example.test shortid=0123456789abcdef"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("client_ver=26.9.8"), std::string::npos) << log;
}

struct Refusal {
  const char* name;
  void (*spoil)(Reality&);
  const char* reason;  // as the peer's log gives it
};

class RealityPeerRefuses : public RealityPeer, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RealityPeerRefuses, TheRealSiteAnswersAndTheHandshakeFailsCleanly) {
  Reality r = reality();
  GetParam().spoil(r);
  auto session = connect(r);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text(), reality::kNotAuthenticated);
  std::string log = waitForLine(peerLog(), GetParam().reason);
  EXPECT_NE(log.find(GetParam().reason), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    , RealityPeerRefuses,
    ::testing::Values(Refusal{"WrongPublicKey", [](Reality& r) { r.publicKey[5] ^= 1; },
                              "session id does not open"},
                      Refusal{"ShortIdNotListed", [](Reality& r) { r.shortId[7] ^= 1; },
                              "short id 0123456789abcdee not allowed"},
                      Refusal{"ServerNameNotListed",
                              [](Reality& r) { r.serverName = "other.example.test"; },
                              "result=relayed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace proxy
