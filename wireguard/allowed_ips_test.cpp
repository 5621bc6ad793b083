/*
 * Tests that lookups pick the longest matching prefix within one address family only, and that
 * re-inserting a prefix moves it while removing one peer leaves the other peers' prefixes.
 */
#include "wireguard/allowed_ips.h"

#include <gtest/gtest.h>

namespace wg {
namespace {

// Distinct fake peer pointers built from integers; the table only stores, compares and returns
// them, so they are never dereferenced.
Peer* peer(int i) {
  return reinterpret_cast<Peer*>(static_cast<uintptr_t>(i * 16));
}

Peer* lookup(const AllowedIps& t, std::string_view addr) {
  auto a = platform::parseAddr(addr);
  return t.lookup(a->v6, a->bytes.data());
}

TEST(AllowedIps, LongestPrefixWinsPerFamily) {
  AllowedIps t;
  t.insert(*platform::parsePrefix("0.0.0.0/0"), peer(1));
  t.insert(*platform::parsePrefix("10.0.0.0/8"), peer(2));
  t.insert(*platform::parsePrefix("10.1.2.3/32"), peer(3));
  t.insert(*platform::parsePrefix("fd00::/64"), peer(4));
  struct Case {
    std::string_view addr;
    Peer* owner;
  };
  // fd00:0:0:1::1 has bit 63 set where fd00::/64 has it clear, and the IPv4 /0 does not cover
  // IPv6, so both IPv6 misses give null.
  const Case cases[] = {{"8.8.8.8", peer(1)},  {"10.9.9.9", peer(2)}, {"10.1.2.3", peer(3)},
                        {"10.1.2.4", peer(2)}, {"fd00::1", peer(4)},  {"fd00:0:0:1::1", nullptr},
                        {"::1", nullptr}};
  for (const auto& c : cases) EXPECT_EQ(lookup(t, c.addr), c.owner) << c.addr;
}

TEST(AllowedIps, APrefixMovesAndRemovalLeavesOthers) {
  AllowedIps t;
  t.insert(*platform::parsePrefix("10.0.0.0/24"), peer(1));
  t.insert(*platform::parsePrefix("10.0.1.0/24"), peer(1));
  t.insert(*platform::parsePrefix("10.0.0.0/24"), peer(2));
  EXPECT_EQ(lookup(t, "10.0.0.5"), peer(2));
  EXPECT_EQ(t.prefixesOf(peer(1)).size(), 1u);
  t.removePeer(peer(1));
  EXPECT_EQ(lookup(t, "10.0.1.5"), nullptr);
  EXPECT_EQ(lookup(t, "10.0.0.5"), peer(2));
}

}  // namespace
}  // namespace wg
