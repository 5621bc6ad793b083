// VLESS with Vision and XUDP through our REALITY client against the independent test peer: the
// peer's log says what it saw of the flow, the frames, the switch to direct copy and each
// datagram. Skipped when the peer's programs are not built.
#include <thread>

#include <gtest/gtest.h>

#include "proxy/reality_peer_fixture.h"
#include "proxy/relay.h"
#include "proxy/vless.h"

namespace proxy {
namespace {

using peer_test::RealityPeer;

struct VisionPeer : RealityPeer {
  // The peer's line for the connection whose line holds `needle`, once the connection ended.
  static std::string peerLine(const std::string& needle) {
    std::string log = peer_test::waitForLine(peerLog(), needle);
    size_t at = log.find(needle);
    if (at == std::string::npos) return "no line with " + needle + " in:\n" + log;
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return log.substr(begin, log.find('\n', at) - begin);
  }
  static UserId user() { return *parseUserId(peer_test::kUserId); }
  static Destination local(Network network, uint16_t port) { return {network, "127.0.0.1", port}; }
};

TEST_F(VisionPeer, EchoesNonTlsDataWithThePaddingEndedByCommandOne) {
  auto session = connect(reality());
  ASSERT_TRUE(session) << session.error().text();
  auto flow = openTcp(std::move(*session), user(), Flow::vision, local(Network::tcp, echoPort_));
  ASSERT_TRUE(flow) << flow.error().text();
  std::vector<uint8_t> payload(1'000'000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + i / 257);
  std::jthread writer([&] {
    for (size_t at = 0; at < payload.size(); at += 30000)
      ASSERT_TRUE((*flow)->write(
          std::span(payload).subspan(at, std::min<size_t>(30000, payload.size() - at))));
    (*flow)->shutdownWrite();
  });
  std::vector<uint8_t> echoed;
  uint8_t buf[20000];
  while (true) {
    auto n = (*flow)->read(buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    echoed.insert(echoed.end(), buf, buf + *n);
  }
  writer.join();
  EXPECT_TRUE(echoed == payload) << echoed.size() << " of " << payload.size();
  std::string line =
      peerLine("flow=xtls-rprx-vision cmd=tcp dest=127.0.0.1:" + std::to_string(echoPort_));
  EXPECT_NE(line.find("result=authenticated"), std::string::npos) << line;
  EXPECT_NE(line.find("uuid:true"), std::string::npos) << line;
  EXPECT_NE(line.find("vision_rx=frames:"), std::string::npos) << line;
  EXPECT_NE(line.find("/1/0,uuid:true,direct:false"), std::string::npos) << line;
  EXPECT_NE(line.find("err=none"), std::string::npos) << line;
}

// OpenSSL's client speaks TLS 1.3 to the peer's HTTPS echo through a Vision flow: after the
// handshake both directions leave the outer TLS and copy the inner records raw.
TEST_F(VisionPeer, InnerTls13GoesDirectBothWays) {
  auto listener = platform::listenTcp(peer_test::local(0));
  ASSERT_TRUE(listener);
  std::string body(3000, 'v');
  std::string request =
      "POST / HTTP/1.1\r\nHost: www.example.test\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  auto requestFile = *dir_ / "inner-request", answerFile = *dir_ / "inner-answer";
  std::ofstream(requestFile) << request;
  peer_test::Child client(
      {"/bin/sh", "-c",
       "/usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string((*listener)->port()) +
           " -tls1_3 -quiet -ign_eof < " + requestFile.string() + " > " + answerFile.string()},
      *dir_ / "inner-client.log");
  auto local = (*listener)->accept();
  ASSERT_TRUE(local);
  auto session = connect(reality());
  ASSERT_TRUE(session) << session.error().text();
  auto flow =
      openTcp(std::move(*session), user(), Flow::vision, this->local(Network::tcp, httpsEchoPort_));
  ASSERT_TRUE(flow) << flow.error().text();
  relay(**local, **flow);
  std::string line = peerLine("dest=127.0.0.1:" + std::to_string(httpsEchoPort_));
  // One direct command each way; the peer read our raw records after ours. (Its own raw
  // writes follow only if the echo had more to send after its first complete write.)
  EXPECT_NE(line.find("/0/1,uuid:true,direct:true vision_tx="), std::string::npos) << line;
  EXPECT_NE(line.find("/0/1,direct:"), std::string::npos) << line;
  EXPECT_NE(line.find("inner_tls=tls12+:true,xtls:true"), std::string::npos) << line;
  EXPECT_NE(line.find("err=none"), std::string::npos) << line;
  std::string answer = peer_test::readFile(answerFile);
  EXPECT_NE(answer.find(body), std::string::npos) << answer.size() << " bytes answered";
}

TEST_F(VisionPeer, CarriesDatagramsAsXudpWithTheirSources) {
  auto session = connect(reality());
  ASSERT_TRUE(session) << session.error().text();
  auto echo = local(Network::udp, udpEchoPort_);
  auto udp = openUdp(std::move(*session), user(), Flow::vision, echo,
                     xudpGlobalId(local(Network::udp, 40000)));
  ASSERT_TRUE(udp) << udp.error().text();
  constexpr int kDatagrams = 20;
  for (int i = 0; i < kDatagrams; ++i) {
    std::vector<uint8_t> datagram(600 + i, static_cast<uint8_t>(i));
    ASSERT_TRUE((*udp)->send(echo, datagram));
  }
  int answered = 0;
  while (answered < kDatagrams) {
    auto reply = (*udp)->receive();
    ASSERT_TRUE(reply && *reply) << (reply ? "ended" : reply.error().text());
    EXPECT_EQ((*reply)->peer, echo);
    EXPECT_EQ((*reply)->payload.size(), 600u + (*reply)->payload[0]);
    ++answered;
  }
  (*udp)->close();
  std::string line = peerLine("cmd=mux");
  EXPECT_NE(line.find("flow=xtls-rprx-vision"), std::string::npos) << line;
  EXPECT_NE(line.find("xudp_new:1"), std::string::npos) << line;
  EXPECT_NE(line.find("up:20/"), std::string::npos) << line;
  std::string log = peer_test::readFile(peerLog());
  EXPECT_NE(log.find("up to=127.0.0.1:" + std::to_string(udpEchoPort_)), std::string::npos);
}

}  // namespace
}  // namespace proxy
