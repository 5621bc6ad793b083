// `korvid run` in the client namespace drives a real tunnel on `up`, `status` and `down`.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "tests/support/child_process_linux.h"
#include "tests/support/private_root.h"
#include "tests/tunnel/fallback_side_linux.h"
#include "tests/tunnel/lab_linux.h"

namespace {

using namespace std::chrono_literals;

ipc::Response call(const std::string& cmd, const std::string& conf = "") {
  auto r = ipc::call({cmd, conf, "", ""}, 20s);
  if (!r) return ipc::Response{r.error().text(), "", "", ""};
  return *r;
}

// `korvid run` in the client namespace, with `env` added to its environment; its output stays
// the test's.
std::unique_ptr<tests::Child> startKorvid(const lab::Lab& lab,
                                          const std::vector<std::string>& env) {
  lab::Enter client(lab.client());  // korvid starts inside the client namespace
  if (!client.ok()) return nullptr;
  return std::make_unique<tests::Child>(std::vector<std::string>{KORVID_BINARY, "run"}, "", env);
}

// Started and answering on its channel.
bool answers(const std::unique_ptr<tests::Child>& korvid) {
  return korvid && korvid->running() && lab::eventually([] {
           return ipc::call({"status", "", "", ""}, 1s).has_value();
         });
}

TEST(KorvidTunnel, UpStatusDownOverTheChannel) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  lab::Lab lab;
  ASSERT_TRUE(lab.start(51821)) << lab.why();
  auto korvid = startKorvid(lab, {});
  ASSERT_TRUE(answers(korvid));

  ipc::Response up = call("up", lab.conf(51821));
  ASSERT_EQ(up.error, "");
  std::string routes = lab.clientOut("ip -4 route show");
  EXPECT_NE(routes.find("0.0.0.0/1 dev veltrano"), std::string::npos) << routes;
  EXPECT_NE(routes.find("128.0.0.0/1 dev veltrano"), std::string::npos) << routes;
  EXPECT_NE(routes.find(std::string(lab::kEndpoint) + " via 192.0.2.1 dev vc0"), std::string::npos)
      << routes;
  EXPECT_TRUE(lab.inClient(std::string("ping -c1 -W5 ") + lab::kPeerTunnelAddr + " >/dev/null"));
  EXPECT_TRUE(lab::eventually([] { return lab::handshook(call("status").stats); }))
      << call("status").stats;

  lab.inClient("bash -c 'echo x > /dev/udp/192.0.2.1/9999' 2>/dev/null");
  lab.inClient("bash -c 'echo x > /dev/udp/10.8.0.99/53' 2>/dev/null");
  // the allowed query goes last: once it has arrived, a leaked one would have too
  lab.inClient(std::string("bash -c 'echo x > /dev/udp/") + lab::kDnsServer + "/53' 2>/dev/null");
  EXPECT_TRUE(lab::eventually([&] { return lab.counter("dnsOk") == 1; })) << lab.counter("dnsOk");
  EXPECT_EQ(lab.counter("stray"), 0);
  EXPECT_EQ(lab.counter("dnsBad"), 0);
  EXPECT_EQ(lab.counter("clear"), 0);

  ipc::Response down = call("down");
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(call("status").stats, "");
  EXPECT_FALSE(lab.inClient("ip link show veltrano >/dev/null 2>&1"));
  routes = lab.clientOut("ip -4 route show");
  EXPECT_EQ(routes.find("veltrano"), std::string::npos) << routes;
  EXPECT_EQ(routes.find(lab::kEndpoint), std::string::npos) << routes;
  EXPECT_EQ(lab.clientOut("nft list tables"), "");
  lab.inClient("bash -c 'echo x > /dev/udp/192.0.2.1/9999'");
  EXPECT_TRUE(lab::eventually([&] { return lab.counter("stray") == 1; }));
}

// The account's hint sends `up` straight to the fallback channel: its adapter, the status's mode
// line, then the probe's handshake line; `down` takes it all away.
TEST(KorvidTunnel, UpWithTheHintRunsTheFallbackChannel) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  lab::Lab lab;
  ASSERT_TRUE(lab.start(51824)) << lab.why();
  lab::FallbackSide far(lab);
  ASSERT_TRUE(far.start()) << far.why();
  auto korvid = startKorvid(lab, {"VELTRANO_CHECK_URL=" + far.checkUrl()});
  ASSERT_TRUE(answers(korvid));

  std::string hinted = far.description();
  hinted.insert(hinted.size() - 1, ",\"hint\":\"fb\"");
  auto up = ipc::call({"up", lab.conf(51824), "", hinted}, 30s);
  ASSERT_TRUE(up) << up.error().text();
  ASSERT_EQ(up->error, "") << up->lastError;
  EXPECT_TRUE(lab.inClient("ip link show veltrano-tcp >/dev/null 2>&1"));
  std::string stats = call("status").stats;
  EXPECT_EQ(stats.substr(0, 8), "mode=fb\n") << stats;
  EXPECT_TRUE(lab::eventually([] { return lab::handshook(call("status").stats); }, 15s))
      << call("status").stats;
  EXPECT_TRUE(lab::eventually([&] { return far.entryPackets() > 0; }));
  EXPECT_EQ(far.strayPackets(), 0);

  EXPECT_EQ(call("down").error, "");
  EXPECT_EQ(call("status").stats, "");
  EXPECT_FALSE(lab.inClient("ip link show veltrano-tcp >/dev/null 2>&1"));
  EXPECT_EQ(lab.clientOut("nft list tables"), "");
}

}  // namespace
