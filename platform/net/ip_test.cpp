/*
 * Checks parseAddr round trips through text() and the refusal of malformed addresses with their
 * error message. It also checks prefix parsing and network(), and endpoint parsing and formatting.
 */
#include "platform/net/ip.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Each case parses in and expects exactly out from text().
TEST(Ip, ReadsAndWritesCanonicalText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"10.8.0.2", "10.8.0.2"},
      {"0.0.0.0", "0.0.0.0"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // the first of equal zero runs
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                  // the longest zero run
      {"2001:0db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero word stays
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::", "fe80::"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
  };
  // The last case is not mapped, so its IPv4 tail comes back as hex words: 192.0 is c000, and 2.33
  // is 0221, written as 221.
  for (const Case& c : cases) {
    auto a = parseAddr(c.in);
    ASSERT_TRUE(a) << c.in;
    EXPECT_EQ(a->text(), c.out) << c.in;
  }
}

// Covers empty input, wrong part counts, out-of-range and leading-zero octets, a sign, a zone and
// two "::". It also covers nine words, a five-digit group, a host name and a short IPv4 tail.
TEST(Ip, RefusesMalformedAddresses) {
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.-4", "fe80::1%eth0", "1::2::3",
        "1:2:3:4:5:6:7:8:9", "12345::", "example.com", "::ffff:1.2.3"}) {
    auto a = parseAddr(bad);
    EXPECT_FALSE(a) << bad;
    if (!a) {
      // Every refusal must carry the parseAddr message.
      EXPECT_NE(a.error().text().find("неверный IP-адрес"), std::string::npos);
    }
  }
}

// network() keeps the length: /121 keeps only the top bit of the last byte, so ff becomes 80, and
// /0 clears every byte.
TEST(Ip, PrefixesAndNetworkForm) {
  auto p = parsePrefix("10.8.0.2/24");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text(), "10.8.0.2/24");
  EXPECT_EQ(p->network().text(), "10.8.0.0/24");
  EXPECT_EQ(parsePrefix("2001:db8::ff/121")->network().text(), "2001:db8::80/121");
  EXPECT_EQ(parsePrefix("1.2.3.4/0")->network().text(), "0.0.0.0/0");
  EXPECT_FALSE(parsePrefix("10.0.0.0/33"));
  EXPECT_FALSE(parsePrefix("::/129"));
  EXPECT_FALSE(parsePrefix("10.0.0.0/"));
  EXPECT_FALSE(parsePrefix("10.0.0.0/-1"));
}

TEST(Ip, EndpointsKeepBracketsForIpv6AndUnmapIpv4) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {{"192.0.2.1:51820", "192.0.2.1:51820"},
                        {"[2001:db8::1]:443", "[2001:db8::1]:443"},
                        {"[::ffff:192.0.2.1]:7", "192.0.2.1:7"},
                        {"[::]:0", "[::]:0"}};
  for (const auto& c : cases) {
    auto e = parseEndpoint(c.in);
    ASSERT_TRUE(e) << c.in;
    EXPECT_EQ(e->text(), c.out);
  }
  // The bad inputs lack a port, leave IPv6 unbracketed, exceed 65535, name a host, leave the host
  // empty, or give a port that is non-numeric or empty.
  for (std::string_view bad : {"192.0.2.1", "2001:db8::1:443", "1.2.3.4:65536", "host:1", ":1",
                               "[1.2.3.4]:1x", "1.2.3.4:"})
    EXPECT_FALSE(parseEndpoint(bad)) << bad;
}

}  // namespace
}  // namespace platform
