/*
 * Exercises the Linux backend against the kernel inside a scoped network namespace, set up with ip
 * commands and checked against their output. Each test needs root and is skipped without it. The
 * fixture creates two veth links with default routes of different metrics, one link with a carrier
 * and one without.
 */
#include <net/if.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/net/net.h"
#include "platform/net/scoped_netns_linux.h"
#include "tests/support/private_root.h"

namespace platform {
namespace {

using testing::ScopedNetns;

std::string slurp(const char* path) {
  // Reads a whole file into a string; a file that cannot be opened gives an empty one.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct NetTest : ::testing::Test {
  void SetUp() override {
    // Skips before the namespace check or any setup when root is not available.
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    ASSERT_TRUE(ns.ok());
    // up0: a working uplink; nc0: up but without a carrier (its veth peer is down)
    ASSERT_TRUE(
        ScopedNetns::sh("ip link add name up0 type veth peer name up1 && ip link set up1 up && "
                        "ip link set up0 up mtu 1400 && "
                        "ip addr add 192.0.2.2/24 dev up0 && "
                        "ip route add default via 192.0.2.1 dev up0 metric 30 && "
                        "ip link add name nc0 type veth peer name nc1 && ip link set nc0 up && "
                        "ip addr add 198.18.0.2/24 dev nc0 && "
                        "ip route add default via 198.18.0.1 dev nc0 metric 5 onlink"));
    // Interface indexes serve as Luid values on Linux.
    up0 = if_nametoindex("up0");
    nc0 = if_nametoindex("nc0");
  }

  ScopedNetns ns;
  std::unique_ptr<Net> net = createNet();
  Luid up0 = 0, nc0 = 0;
};

TEST_F(NetTest, ReadsTheRouteTableAndInterfaceRows) {
  // Besides the two defaults, the table holds each link's /24 route, which the loop skips as
  // non-default.
  auto table = net->routes4();
  ASSERT_TRUE(table) << table.error().text();
  int defaults = 0;
  for (const Route& r : *table) {
    if (r.dest.bits != 0) continue;
    ++defaults;
    if (r.luid == up0) {
      EXPECT_EQ(r.hop.text(), "192.0.2.1");
      EXPECT_EQ(r.metric, 30u);
    } else {
      EXPECT_EQ(r.luid, nc0);
      EXPECT_EQ(r.metric, 5u);
    }
  }
  EXPECT_EQ(defaults, 2);

  auto row = net->ifaceRow(up0);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->connected);
  EXPECT_EQ(row->mtu, 1400);
  // nc0 reads as not connected because its veth peer is down; index 9999 has no link.
  EXPECT_FALSE(net->ifaceRow(nc0)->connected);
  EXPECT_FALSE(net->ifaceRow(9999));

  // Only the MTU of the row takes effect on Linux.
  ASSERT_TRUE(net->setIfaceRow(up0, {true, false, 0, 1300}));
  EXPECT_EQ(net->ifaceRow(up0)->mtu, 1300);
}

TEST_F(NetTest, CreatesFindsAndDeletesRoutes) {
  Prefix host{Addr::v4(203, 0, 113, 9), 32};
  Addr gw = Addr::v4(192, 0, 2, 1);
  ASSERT_TRUE(net->addRoute({up0, host, gw, 0}));
  EXPECT_TRUE(*net->hasRoute(up0, host, gw));
  EXPECT_FALSE(*net->hasRoute(up0, host, Addr::v4(192, 0, 2, 9)));
  // NLM_F_EXCL makes a second identical add fail.
  EXPECT_FALSE(net->addRoute({up0, host, gw, 0}));  // already there
  ASSERT_TRUE(net->deleteRoute(up0, host, gw));
  EXPECT_FALSE(*net->hasRoute(up0, host, gw));
  // Deleting a route that is already gone fails.
  EXPECT_FALSE(net->deleteRoute(up0, host, gw));

  // on-link routes of both families, as the tunnel adapter gets them
  ASSERT_TRUE(net->addRoute({up0, {Addr::v4(0, 0, 0, 0), 1}, unspecified(false), 0}));
  EXPECT_NE(ScopedNetns::output("ip -4 route show dev up0"), "");
  EXPECT_NE(ScopedNetns::output("ip -4 route show 0.0.0.0/1").find("dev up0"), std::string::npos);
  ASSERT_TRUE(net->addRoute({up0, *parsePrefix("fd00:1::/64"), unspecified(true), 0}));
  EXPECT_NE(ScopedNetns::output("ip -6 route show fd00:1::/64").find("dev up0"), std::string::npos);
}

TEST_F(NetTest, ReplacesTheIPv4AddressesAndBringsTheLinkUp) {
  // t0 starts down, with one IPv4 and one IPv6 address; setAddresses must replace only the IPv4
  // one and bring t0 up.
  ASSERT_TRUE(ScopedNetns::sh(
      "ip link add name t0 type veth peer name t1 && ip addr add 10.1.1.1/24 dev t0 && "
      "ip addr add fd00::1/64 dev t0"));
  Luid t0 = if_nametoindex("t0");
  ASSERT_TRUE(net->setAddresses(t0, {*parsePrefix("10.8.0.2/24"), *parsePrefix("10.9.0.2/32")}));
  std::string addrs = ScopedNetns::output("ip addr show dev t0");
  EXPECT_EQ(addrs.find("10.1.1.1"), std::string::npos);
  EXPECT_NE(addrs.find("inet 10.8.0.2/24"), std::string::npos);
  EXPECT_NE(addrs.find("inet 10.9.0.2/32"), std::string::npos);
  EXPECT_NE(addrs.find("fd00::1/64"), std::string::npos);  // IPv6 stays
  // ",UP" in the flag list shows the link is administratively up.
  EXPECT_NE(addrs.find(",UP"), std::string::npos);
}

TEST_F(NetTest, DnsGoesIntoResolvConfAndComesBack) {
  std::string before = slurp("/etc/resolv.conf");
  // Two servers give two nameserver lines in order, and the earlier contents are gone.
  ASSERT_TRUE(net->setDns(up0, {Addr::v4(10, 8, 0, 1), Addr::v4(10, 8, 0, 53)}));
  std::string during = slurp("/etc/resolv.conf");
  EXPECT_NE(during.find("nameserver 10.8.0.1\nnameserver 10.8.0.53\n"), std::string::npos);
  EXPECT_EQ(during.find(before), std::string::npos);
  // a second tunnel before the first restored keeps the machine's original as the backup
  ASSERT_TRUE(net->setDns(up0, {Addr::v4(10, 9, 0, 1)}));
  // One restore after two sets brings back the file from before the first set.
  net->restoreDns(up0);
  EXPECT_EQ(slurp("/etc/resolv.conf"), before);
  net->restoreDns(up0);  // nothing left to restore
  EXPECT_EQ(slurp("/etc/resolv.conf"), before);
}

TEST_F(NetTest, ResolvesLiteralsAndFailsOnUnknownNames) {
  // A literal resolves to itself, and the reserved .invalid domain never resolves.
  auto a = resolveHost("127.0.0.1");
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->empty());
  EXPECT_EQ(a->front().text(), "127.0.0.1");
  EXPECT_FALSE(resolveHost("no-such-host.invalid"));
}

}  // namespace
}  // namespace platform
