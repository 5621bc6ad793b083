/*
 * Tests the tunnel text reader, key decoding, endpoint resolution and the rendered device
 * settings, which run in the order parseConf, resolve, uapi. Most cases build their text with
 * complete(), which always supplies the private key, public key and endpoint that parseConf
 * requires. The tests then compare the parsed fields or the rendered settings with literal
 * expectations. Resolution goes through injected resolvers, so no test depends on the system's
 * DNS.
 */
#include "tunnel/conf.h"

#include <gtest/gtest.h>

namespace tunnel {
namespace {

// kPrivHex and kPubHex are what keyHex must return for kPriv and kPub; the rendered settings carry
// these hex forms, not the Base64.
constexpr const char* kPriv = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kPrivHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kPub = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr const char* kPubHex = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

// Puts iface lines right after the private key and peer lines right after the endpoint, so each
// extra text must end with its own newline.
std::string complete(const std::string& iface = "", const std::string& peer = "") {
  return std::string("[Interface]\nPrivateKey = ") + kPriv + "\n" + iface +
         "[Peer]\nPublicKey = " + kPub + "\nEndpoint = 198.51.100.7:51820\n" + peer;
}

// Fails every lookup, so only literal endpoints resolve; render depends on complete() giving a
// literal endpoint.
Resolver noDns() {
  return [](std::string_view host) -> base::Result<std::vector<platform::Addr>> {
    return base::fail("не найден: " + std::string(host));
  };
}

// Runs parse, resolve and render, recording any failure and returning "", so two texts that
// compare equal without failures rendered identically.
std::string render(const std::string& text) {
  auto c = parseConf(text);
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  if (!c) return {};
  EXPECT_TRUE(resolve(*c, noDns()));
  auto u = uapi(*c);
  EXPECT_TRUE(u) << (u ? "" : u.error().text());
  return u ? *u : "";
}

// The odd form differs in section and key case, spacing, tabs, CRLF endings, a header comment,
// comments right after a value and a trailing non-breaking space; it must render exactly like the
// plain form.
TEST(Conf, WindowsLineEndsCaseAndCommentsReadLikeThePlainForm) {
  std::string plain = complete("Address = 10.8.0.2/32\nDNS = 10.8.0.1\nMTU = 1400\nJc = 4\n",
                               "AllowedIPs = 0.0.0.0/0\n");
  std::string odd =
      std::string("# header\r\n[INTERFACE]  # known\r\nPRIVATEKEY=") + kPriv +
      "\r\n address = 10.8.0.2/32 # mine\r\n\tdns= 10.8.0.1\r\nmtu =1400\r\nJC = 4\r\n" +
      "[pEeR]\r\npublickey = " + kPub + "#x\r\nENDPOINT = 198.51.100.7:51820\r\n" +
      "AllowedIps = 0.0.0.0/0\u00a0\r\n";
  EXPECT_EQ(render(odd), render(plain));
  auto c = parseConf(odd);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mtu, 1400);
  ASSERT_EQ(c->dns.size(), 1u);
  EXPECT_EQ(c->dns[0].text(), "10.8.0.1");
}

// Extra interface keys come out lower-cased in input order, the empty S1 is dropped, ListenPort is
// not rendered, the preshared key is hex, and keepalive defaults to 25 when unset.
TEST(Conf, RendersTheDeviceSettings) {
  std::string text =
      complete("Jc = 4\nJmin = 40\nS1 =\nH1 = 123456\nListenPort = 1\n",
               "PresharedKey = " + std::string(kPub) + "\nAllowedIPs = 0.0.0.0/0, ::/0\n");
  EXPECT_EQ(render(text), std::string("private_key=") + kPrivHex +
                              "\njc=4\njmin=40\nh1=123456\nreplace_peers=true\npublic_key=" +
                              kPubHex + "\npreshared_key=" + kPubHex +
                              "\nendpoint=198.51.100.7:51820\npersistent_keepalive_interval=25\n"
                              "replace_allowed_ips=true\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
  // An explicit zero keepalive is kept as 0 rather than replaced by the default.
  EXPECT_NE(
      render(complete("", "PersistentKeepalive = 0\n")).find("\npersistent_keepalive_interval=0\n"),
      std::string::npos);
}

// Lists split on commas with empty items skipped, and repeated keys append; a DNS entry that is
// not an address is dropped, and a non-numeric MTU leaves the default.
TEST(Conf, ValueLists) {
  auto c =
      parseConf(complete("Address = 10.8.0.2/24, ,fd00::2/64,\nAddress = 10.9.0.5, fe80::7%eth0\n"
                         "DNS = 1.1.1.1, corp.example, 2606:4700::1111\nMTU = abc\n",
                         "AllowedIPs = 10.1.2.3/8\nAllowedIPs = 2001:DB8::1/32\n"));
  ASSERT_TRUE(c);
  std::vector<std::string> addrs, routes, dns;
  for (auto& p : c->addresses) addrs.push_back(p.text());
  for (auto& p : c->routes) routes.push_back(p.text());
  for (auto& a : c->dns) dns.push_back(a.text());
  // the adapter's own addresses keep their host bits; allowed IPs become networks
  // a scoped address loses its zone
  EXPECT_EQ(addrs,
            (std::vector<std::string>{"10.8.0.2/24", "fd00::2/64", "10.9.0.5/32", "fe80::7/128"}));
  EXPECT_EQ(routes, (std::vector<std::string>{"10.0.0.0/8", "2001:db8::/32"}));
  EXPECT_EQ(dns, (std::vector<std::string>{"1.1.1.1", "2606:4700::1111"}));
  EXPECT_EQ(c->mtu, 1280);
  EXPECT_EQ(parseConf(complete())->mtu, 1280);
  // A negative MTU is kept as parsed; only the engine clamps it to 0..65535 when it makes an
  // adapter.
  EXPECT_EQ(parseConf(complete("MTU = -5\n"))->mtu, -5);
}

// A second [Peer] overwrites the same keys in the one peer map, except AllowedIPs, which
// accumulate into routes; a repeated PrivateKey keeps the first.
TEST(Conf, PeerSectionsMergeAndFirstPrivateKeyWins) {
  auto c = parseConf(complete("PrivateKey = " + std::string(kPub) + "\n",
                              "AllowedIPs = 10.0.0.0/8\n[Peer]\nEndpoint = "
                              "203.0.113.9:443\nAllowedIPs = 192.168.0.0/16\n"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->peer["endpoint"], "203.0.113.9:443");
  EXPECT_EQ(c->routes.size(), 2u);
  EXPECT_EQ(get(*c, "privatekey"), kPriv);
  // an empty first private key is not rescued by a later one
  auto empty = parseConf(std::string("[Interface]\nPrivateKey =\nPrivateKey = ") + kPriv +
                         "\n[Peer]\nPublicKey = " + kPub + "\nEndpoint = 1.2.3.4:1\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), kIncompleteConf);
}

TEST(Conf, RejectsIncompleteOrBadTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", kIncompleteConf},
      {complete().substr(0, complete().find("Endpoint")), kIncompleteConf},
      // lines outside the known sections do not count
      {std::string("PrivateKey = ") + kPriv + "\n[Interface] x\nPrivateKey = " + kPriv +
           "\n[Peer]\nPublicKey = " + kPub + "\nEndpoint = 1.2.3.4:5\n",
       kIncompleteConf},
      {complete("Address = 10.8.0.300/24\n"), "неверный IP-адрес: \"10.8.0.300\""},
      {complete("", "AllowedIPs = 10.0.0.0/40\n"), "неверная длина префикса: \"10.0.0.0/40\""},
  };
  // Each case must fail with exactly its text; the second cuts the text just before Endpoint, and
  // the third shows that a section header followed by other text opens no section.
  for (const Case& c : cases) {
    auto r = parseConf(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
  // the loose reader skips the completeness check but not the prefix errors
  EXPECT_TRUE(parseConfLoose(""));
  EXPECT_FALSE(parseConfLoose("[Interface]\nAddress = x\n"));
}

// Besides an empty text, the bad keys include kPriv without its padding, with a URL-alphabet
// character, and with "=" in the middle.
TEST(Conf, KeysMustBe32BytesOfStandardBase64) {
  EXPECT_EQ(*keyHex(kPriv), kPrivHex);
  for (const char* bad : {"", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
                          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
                          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=",
                          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd=h8="}) {
    auto k = keyHex(bad);
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error().text(), kBadKey);
  }
  // A bad preshared key gets through parsing and resolution and is only refused in uapi.
  auto c = parseConf(complete("", "PresharedKey = nope\n"));
  ASSERT_TRUE(c && resolve(*c, noDns()));
  EXPECT_EQ(uapi(*c).error().text(), kBadKey);
}

// An IPv4 answer, with IPv4-mapped ones counted as IPv4 and written unmapped, wins over an earlier
// IPv6 one; IPv6 is used in brackets only when no IPv4 exists. A failed lookup, bare IPv6, an
// out-of-range port or a missing port fails.
TEST(Conf, ResolvesTheEndpoint) {
  auto both = [](std::string_view) -> base::Result<std::vector<platform::Addr>> {
    return std::vector{*platform::parseAddr("2001:db8::5"),
                       *platform::parseAddr("::ffff:192.0.2.5"), *platform::parseAddr("192.0.2.6")};
  };
  auto v6only = [](std::string_view) -> base::Result<std::vector<platform::Addr>> {
    return std::vector{*platform::parseAddr("2001:db8::5")};
  };
  struct Case {
    std::string endpoint;
    Resolver resolver;
    std::string text;  // "" = fails
  } cases[] = {
      {"vpn.example:51820", both, "192.0.2.5:51820"},
      {"vpn.example:51820", v6only, "[2001:db8::5]:51820"},
      {"[2001:DB8::1]:443", noDns(), "[2001:db8::1]:443"},
      {"[::ffff:10.0.0.1]:443", noDns(), "10.0.0.1:443"},
      {"vpn.example:51820", noDns(), ""},
      {"2001:db8::1:443", noDns(), ""},
      {"1.2.3.4:99999", noDns(), ""},
      {"1.2.3.4", noDns(), ""},
  };
  // Every case parses a fresh text, so c->endpoint starts empty and must stay empty when resolve
  // fails.
  for (Case& k : cases) {
    auto c = parseConf(std::string("[Interface]\nPrivateKey=") + kPriv +
                       "\n[Peer]\nPublicKey=" + kPub + "\nEndpoint=" + k.endpoint + "\n");
    ASSERT_TRUE(c);
    auto ep = resolve(*c, k.resolver);
    EXPECT_EQ(ep.has_value(), !k.text.empty()) << k.endpoint;
    EXPECT_EQ(c->endpoint, k.text) << k.endpoint;
  }
}

// Only /0 prefixes are split, each replaced in place by its lower and upper half, while other
// prefixes keep their position.
TEST(Conf, SplitsDefaultRoutesIntoHalves) {
  std::vector<platform::Prefix> in;
  for (const char* p : {"0.0.0.0/0", "10.0.0.0/8", "::/0"}) in.push_back(*platform::parsePrefix(p));
  std::vector<std::string> out;
  for (auto& p : split(in)) out.push_back(p.text());
  EXPECT_EQ(out, (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "10.0.0.0/8", "::/1",
                                           "8000::/1"}));
}

}  // namespace
}  // namespace tunnel
