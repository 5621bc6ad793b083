// `korvid run` in the client namespace drives a real tunnel on `up`, `status` and `down`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ipc/ipc.h"
#include "tests/support/private_root.h"
#include "tests/tunnel/lab_linux.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

ipc::Response call(const std::string& cmd, const std::string& conf = "") {
  auto r = ipc::call({cmd, conf, "", ""}, 20s);
  if (!r) return ipc::Response{r.error().text(), "", "", ""};
  return *r;
}

TEST(KorvidTunnel, UpStatusDownOverTheChannel) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  lab::Lab lab;
  ASSERT_TRUE(lab.start(51821)) << lab.why();
  pid_t korvid = -1;
  {
    lab::Enter client(lab.client());  // korvid starts inside the client namespace
    ASSERT_TRUE(client.ok());
    char* argv[] = {const_cast<char*>(KORVID_BINARY), const_cast<char*>("run"), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&korvid, KORVID_BINARY, &quiet, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reap{korvid};
  ASSERT_TRUE(lab::eventually([] { return ipc::call({"status", "", "", ""}, 1s).has_value(); }));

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

}  // namespace
