/*
 * Runs the nftables kill switch against the real kernel inside a private network namespace, and is
 * skipped without root. Each test gets its own namespace with a veth pair, and the end named tun9
 * is passed as the tunnel. The tests read the installed rules back through the nft command. They
 * also check that traffic to a peer namespace is dropped while loopback passes, and that enable
 * replaces the table while disable or destruction removes it, including a table left by an earlier
 * run.
 */
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/firewall/firewall.h"
#include "platform/net/scoped_netns_linux.h"
#include "tests/support/private_root.h"

namespace platform {
namespace {

using testing::ScopedNetns;

struct FirewallTest : ::testing::Test {
  void SetUp() override {
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(
        ScopedNetns::sh("ip link add name tun9 type veth peer name tun8 && ip link set tun9 up"));
    // if_nametoindex returns 0 for an unknown name; the ASSERT above makes sure tun9 exists before
    // this runs.
    tun = if_nametoindex("tun9");
  }
  ScopedNetns ns;
  Luid tun = 0;
};

TEST_F(FirewallTest, InstallsTheRuleGroupsInOrderAndRemovesThem) {
  auto fw = createFirewall();
  ASSERT_TRUE(fw->enable(tun, {Addr::v4(10, 8, 0, 1)}));
  // Rules are found by their text in nft's listing, so any change to the wording that chain()
  // writes must be matched here; the order of the four offsets checks the group order.
  std::string rules = ScopedNetns::output("nft list chain inet veltrano output");
  size_t own = rules.find("meta mark 0x766c7472");
  size_t dns = rules.find("10.8.0.1");
  size_t lo = rules.find("oifname \"lo\"");
  size_t tunnel = rules.find("oifname \"tun9\"");
  ASSERT_NE(own, std::string::npos) << rules;
  ASSERT_NE(dns, std::string::npos) << rules;
  EXPECT_LT(own, dns);
  EXPECT_LT(dns, lo);
  EXPECT_LT(lo, tunnel);
  EXPECT_NE(rules.find("policy drop"), std::string::npos);

  // a second enable replaces the rules; without DNS servers no DNS rule is written
  ASSERT_TRUE(fw->enable(tun, {}));
  EXPECT_EQ(ScopedNetns::output("nft list chain inet veltrano output").find("th dport 53"),
            std::string::npos);
  fw->disable();
  // nft lists every table in the namespace, so an empty listing means no table at all is left, not
  // only the firewall's.
  EXPECT_EQ(ScopedNetns::output("nft list tables"), "");
}

TEST_F(FirewallTest, BlocksWhatTheRulesDoNotLetThrough) {
  // a real host behind a plain link, in a namespace of its own
  const std::string peer = "vtfw" + std::to_string(getpid());
  ASSERT_TRUE(ScopedNetns::sh("ip netns add " + peer));
  // Deletes the peer namespace on every way out of the test, including a failed ASSERT, which
  // returns early.
  struct Remove {
    std::string name;
    ~Remove() { ScopedNetns::sh("ip netns del " + name); }
  } remove{peer};
  ASSERT_TRUE(ScopedNetns::sh(
      "ip link add name eth9 type veth peer name eth8 netns " + peer +
      " && ip link set eth9 up && " + "ip addr add 192.0.2.2/24 dev eth9 && ip -n " + peer +
      " addr add 192.0.2.7/24 dev eth8 && " + "ip -n " + peer + " link set eth8 up"));
  const std::string pingPeer = "ping -c1 -W2 192.0.2.7 >/dev/null 2>&1";
  // A working ping here shows the link itself is fine, so the failed ping under the rules can only
  // come from the firewall.
  ASSERT_TRUE(ScopedNetns::sh(pingPeer)) << "the peer must answer without the rules";

  auto fw = createFirewall();
  ASSERT_TRUE(fw->enable(tun, {}));
  EXPECT_TRUE(ScopedNetns::sh("ping -c1 -W1 127.0.0.1 >/dev/null 2>&1"));
  // The peer is reached over eth9, which is not the tunnel, loopback, DHCP or neighbour discovery,
  // so the output chain's drop policy applies.
  EXPECT_FALSE(ScopedNetns::sh("ping -c1 -W1 192.0.2.7 >/dev/null 2>&1"));
  fw.reset();  // the table goes with the object
  EXPECT_EQ(ScopedNetns::output("nft list tables"), "");
  EXPECT_TRUE(ScopedNetns::sh(pingPeer));
}

TEST_F(FirewallTest, ReplacesOrRemovesATableLeftBehind) {
  // A table of the same name holding an extra chain, the kind a run that ended without disable
  // leaves behind; enable must delete it in the same script instead of merging into it.
  const std::string stale = "nft add table inet veltrano && nft add chain inet veltrano stale";
  ASSERT_TRUE(ScopedNetns::sh(stale));
  auto fw = createFirewall();
  ASSERT_TRUE(fw->enable(tun, {}));
  EXPECT_EQ(ScopedNetns::output("nft list table inet veltrano").find("stale"), std::string::npos);
  fw.reset();

  ASSERT_TRUE(ScopedNetns::sh(stale));
  // A brand-new object's disable also removes the stale table, because removal() does not depend
  // on what this object installed.
  createFirewall()->disable();
  EXPECT_EQ(ScopedNetns::output("nft list tables"), "");
}

}  // namespace
}  // namespace platform
