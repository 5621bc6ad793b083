/*
 * Checks that parseDestination reads each form text() writes and that text() gives the same text
 * back, and that bad text fails with the full message naming the reason.
 */
#include "proxy/destination.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

TEST(Destination, ReadsTheFormsItWrites) {
  struct Case {
    const char* text;
    Destination want;
  };
  const Case cases[] = {
      {"tcp:1.2.3.4:80", {Network::tcp, "1.2.3.4", 80}},
      {"tcp:[2001:db8::1]:443", {Network::tcp, "2001:db8::1", 443}},
      {"tcp:example.com:80", {Network::tcp, "example.com", 80}},
      {"udp:8.8.8.8:53", {Network::udp, "8.8.8.8", 53}},
      {"udp:[::ffff:1.2.3.4]:65535", {Network::udp, "::ffff:1.2.3.4", 65535}},
  };
  for (const auto& c : cases) {
    auto d = parseDestination(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().text();
    EXPECT_EQ(*d, c.want) << c.text;
    // The round trip must reproduce the input exactly, brackets included.
    EXPECT_EQ(d->text(), c.text);
  }
}

TEST(Destination, RefusesBadTextWithTheReason) {
  struct Case {
    const char* text;
    const char* why;
  };
  // "tcp:2001:db8::1:443" splits at its last colon, leaving an unbracketed host with colons, which
  // fails as a name; "tcp::80" leaves an empty host.
  const Case cases[] = {
      {"1.2.3.4:80", "ожидается tcp: или udp: в начале"},
      {"icmp:1.2.3.4:80", "ожидается tcp: или udp: в начале"},
      {"tcp:1.2.3.4", "нет порта"},
      {"tcp:host", "нет порта"},
      {"tcp:1.2.3.4:0", "порт должен быть числом от 1 до 65535"},
      {"tcp:1.2.3.4:65536", "порт должен быть числом от 1 до 65535"},
      {"tcp:1.2.3.4:8x", "порт должен быть числом от 1 до 65535"},
      {"tcp:1.2.3.4:", "порт должен быть числом от 1 до 65535"},
      {"tcp:2001:db8::1:443", "неверное имя узла"},
      {"tcp:[1.2.3.4]:443", "в скобках ожидается адрес IPv6"},
      {"tcp:[2001:db8::zz]:443", "в скобках ожидается адрес IPv6"},
      {"tcp::80", "неверное имя узла"},
      {"tcp:exa mple.com:80", "неверное имя узла"},
  };
  for (const auto& c : cases) {
    auto d = parseDestination(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text(),
              "неверное назначение \"" + std::string(c.text) + "\": " + std::string(c.why));
  }
  // The limit is 255 characters: one more fails.
  EXPECT_FALSE(parseDestination("tcp:" + std::string(256, 'a') + ":80"));
  EXPECT_TRUE(parseDestination("tcp:" + std::string(255, 'a') + ":80"));
}

}  // namespace
}  // namespace proxy
