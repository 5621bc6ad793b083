// The receive path at instants the test picks, against a peer whose messages the test builds.
#include <gtest/gtest.h>

#include "platform/tun/fake_tun.h"
#include "wireguard/device_impl.h"
#include "wireguard/test_hex.h"
#include "wireguard/test_peer.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

TEST(Receive, AnswersOneInitiationOfAPeerPerFiftiethOfASecond) {
  ASSERT_TRUE(cryptoInit());
  Identity self = testing::fixedIdentity(0x11), other = testing::fixedIdentity(0x22);
  DeviceImpl device(
      std::make_unique<platform::FakeTun>(std::make_shared<platform::FakeTun::Queues>()), nullptr,
      Timers{});
  ASSERT_TRUE(device.set("private_key=" + testing::hex(self.priv.data(), 32) + "\npublic_key=" +
                         testing::hex(other.pub.data(), 32) + "\nallowed_ip=10.0.0.0/24\n"));
  testing::TestPeer peer(other, self.pub, Obfuscation{});
  testing::CaptureSocket sock;
  const SteadyTime start = SteadyTime{} + 1h;
  // Each initiation is fresh (a newer timestamp), so only the rate decides.
  struct Case {
    std::chrono::milliseconds at;
    bool answered;
  } cases[] = {{0ms, true}, {5ms, false}, {19ms, false}, {20ms, true}, {45ms, true}};
  for (const Case& c : cases) {
    auto h = peer.initiation(testing::Timestamp::fresh);
    peer.addMacs(h.message(), start + c.at);
    sock.sent.clear();
    device.receiveDatagram(h.datagram.data(), h.datagram.size(),
                           {{platform::Addr::v4(192, 0, 2, 1), 51820}, {}}, sock, start + c.at);
    EXPECT_EQ(sock.sent.size(), c.answered ? 1u : 0u) << "at " << c.at.count() << " ms";
  }
}

}  // namespace
}  // namespace wg
