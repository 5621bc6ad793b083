/*
 * Round-trip checks of the address text forms: each accepted input must print in its canonical
 * form, and each malformed one must be refused.
 */
#include "platform/wireguard/ip.h"

#include <gtest/gtest.h>

namespace wg {
namespace {

TEST(Ip, PrefixesReadAndPrintCanonically) {
  struct Case {
    std::string_view in, out;
  };
  // The cases cover clearing host bits, the full-length default, uppercase hex, mapped tails and
  // choosing the longer of two zero runs.
  const Case cases[] = {
      {"10.8.0.2/24", "10.8.0.0/24"},
      {"10.8.0.2", "10.8.0.2/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"::/0", "::/0"},
      {"2001:DB8:0:0:1:0:0:1/128", "2001:db8::1:0:0:1/128"},
      {"fd00::2/64", "fd00::/64"},
      {"::ffff:1.2.3.4/128", "::ffff:102:304/128"},
      {"1:0:0:2:0:0:0:3/128", "1:0:0:2::3/128"},
  };
  for (const auto& c : cases) {
    auto p = parsePrefix(c.in);
    ASSERT_TRUE(p) << c.in;
    EXPECT_EQ(formatPrefix(*p), c.out) << c.in;
  }
  for (std::string_view bad : {"", "10.0.0.256", "10.0.0.1/33", "01.2.3.4", "1:2:3", "fe80::1%1",
                               "1::2::3", "10.0.0.1/", "::/129", "1.2.3.4.5"})
    EXPECT_FALSE(parsePrefix(bad)) << bad;
}

TEST(Ip, EndpointsKeepBracketsForIpv6AndUnmapIpv4) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {{"192.0.2.1:51820", "192.0.2.1:51820"},
                        {"[2001:db8::1]:443", "[2001:db8::1]:443"},
                        {"[::ffff:192.0.2.1]:7", "192.0.2.1:7"}};
  for (const auto& c : cases) {
    auto e = parseEndpoint(c.in);
    ASSERT_TRUE(e) << c.in;
    EXPECT_EQ(formatEndpoint(*e), c.out);
  }
  // Refused here: a bare address, an unbracketed IPv6 host with a port, a port over 65535, a
  // hostname and an empty host.
  for (std::string_view bad : {"192.0.2.1", "2001:db8::1:443", "1.2.3.4:65536", "host:1", ":1"})
    EXPECT_FALSE(parseEndpoint(bad)) << bad;
}

}  // namespace
}  // namespace wg
