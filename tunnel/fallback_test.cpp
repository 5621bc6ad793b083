/*
 * Tests parseFallback and coreConfig together. Each description starts as a Json value from
 * complete(), is edited per case, and is written out with dump(). build() then reads it back, so
 * every check goes through the same text reader a caller uses. The reader's cases pin letter-case
 * matching, null handling, the exact error texts and the JSON library's own errors. The
 * configuration's cases pin the key and short-id checks, how the short id fills its bytes, which
 * fields reach the outbound, and when the alternative path is chosen.
 */
#include "tunnel/fallback.h"

#include <gtest/gtest.h>

#include <numeric>

#include "base/json.h"

namespace tunnel {
namespace {

using base::Json;

// Bytes e0..ff: their URL-alphabet Base64 has both "-" and "_".
constexpr const char* kKey = "4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8";
constexpr const char* kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// A description both functions accept: every required member plus a valid key, a four-digit short
// id and a server name, with no alternative path, so each case can change one thing.
Json complete() {
  return {{"host", "192.0.2.10"}, {"port", 443},     {"pub", kKey},
          {"sid", "a1b2"},        {"sni", "ex.com"}, {"id", kId}};
}

// A reader failure is passed on with its own error. The adapter name and the MTU 1380 set here are
// checked again in CarriesTheDescription.
base::Result<proxy::CoreConfig> build(const Json& description) {
  auto fb = parseFallback(description.dump());
  if (!fb) return base::fail(fb.error());
  return coreConfig("veltrano-tcp", 1380, *fb);
}

TEST(ParseFallback, ReadsKeysInAnyLetterCaseAndIgnoresOthers) {
  // Top-level keys and the nested alt keys both match in any case. Members Fallback has no field
  // for (alt.more, hint, x) are skipped, even an array of objects.
  auto fb = parseFallback(R"({"HOST":"entry.example","Port":443,"PUB":"k","Sid":"ab","sNi":"s",
      "ID":"u","Alt":{"PORT":8443,"Path":"/x","more":1},"USE_ALT":true,"hint":"fb","x":[{}]})");
  ASSERT_TRUE(fb) << fb.error().text();
  EXPECT_EQ(fb->host, "entry.example");
  EXPECT_EQ(fb->port, 443);
  EXPECT_EQ(fb->publicKey, "k");
  EXPECT_EQ(fb->shortId, "ab");
  EXPECT_EQ(fb->serverName, "s");
  EXPECT_EQ(fb->userId, "u");
  ASSERT_TRUE(fb->alt);
  EXPECT_EQ(fb->alt->port, 8443);
  EXPECT_EQ(fb->alt->path, "/x");
  EXPECT_TRUE(fb->useAlt);
}

TEST(ParseFallback, MissingAndNullMembersLeaveTheirFieldsEmpty) {
  // Explicit nulls for sid, alt and use_alt read as if the members were absent, instead of failing
  // the type checks a wrongly typed value would.
  auto fb = parseFallback(R"({"host":"h","port":1,"id":"u","sid":null,"alt":null,"use_alt":null})");
  ASSERT_TRUE(fb) << fb.error().text();
  EXPECT_EQ(fb->publicKey, "");
  EXPECT_EQ(fb->shortId, "");
  EXPECT_EQ(fb->serverName, "");
  EXPECT_FALSE(fb->alt);
  EXPECT_FALSE(fb->useAlt);
}

// The guard adds "use_alt" to a description that may already spell it otherwise: its own wins.
TEST(ParseFallback, TheLowerCaseSpellingWinsOverOthers) {
  // Differently cased spellings of host come both before and after the exact lower-case one, and
  // "b" still wins, so member order does not decide.
  auto fb = parseFallback(R"({"use_alt":true,"Use_Alt":false,"HOST":"a","host":"b","Host":"c",
      "port":1,"id":"u"})");
  ASSERT_TRUE(fb) << fb.error().text();
  EXPECT_TRUE(fb->useAlt);
  EXPECT_EQ(fb->host, "b");
}

TEST(ParseFallback, RefusesIncompleteOrMistypedDescriptions) {
  struct Case {
    const char* text;
    std::string error;
  };
  const std::string incomplete = kIncompleteFallback;
  // Port 0 passes the type check but still counts as incomplete, like an empty host or a missing
  // id. A top-level null is incomplete while an array is a type error. A nested alt.port error
  // names only "port". 443.0 fails like -1 and 65536: a float or an out-of-range integer is the
  // wrong type.
  const Case cases[] = {
      {R"({"port":443,"id":"u"})", incomplete},
      {R"({"host":"","port":443,"id":"u"})", incomplete},
      {R"({"host":"h","id":"u"})", incomplete},
      {R"({"host":"h","port":0,"id":"u"})", incomplete},
      {R"({"host":"h","port":443})", incomplete},
      {R"({"host":"h","port":443,"id":null})", incomplete},
      {"{}", incomplete},
      {"null", incomplete},
      {"[]", "type must be object, but is array"},
      {R"({"host":5,"port":443,"id":"u"})", R"("host": type must be string, but is number)"},
      {R"({"host":"h","port":"443","id":"u"})",
       R"("port": type must be an integer from 0 to 65535, but is string)"},
      {R"({"host":"h","port":443.0,"id":"u"})",
       R"("port": type must be an integer from 0 to 65535, but is number)"},
      {R"({"host":"h","port":-1,"id":"u"})",
       R"("port": type must be an integer from 0 to 65535, but is number)"},
      {R"({"host":"h","port":65536,"id":"u"})",
       R"("port": type must be an integer from 0 to 65535, but is number)"},
      {R"({"host":"h","port":443,"id":"u","alt":"8443"})",
       R"("alt": type must be object, but is string)"},
      {R"({"host":"h","port":443,"id":"u","alt":{"port":true}})",
       R"("port": type must be an integer from 0 to 65535, but is boolean)"},
      {R"({"host":"h","port":443,"id":"u","use_alt":1})",
       R"("use_alt": type must be boolean, but is number)"},
  };
  for (const Case& c : cases) {
    auto fb = parseFallback(c.text);
    ASSERT_FALSE(fb) << c.text;
    EXPECT_EQ(fb.error().text(), c.error) << c.text;
  }
}

TEST(ParseFallback, BadJsonFailsWithTheReadersMessage) {
  // Empty text, an unclosed object, a trailing comma, a byte that is not valid UTF-8, and a number
  // too large for a double all fail inside the JSON library before any member is looked at.
  for (const char* text : {"", "{", R"({"host":"h",})", "{\"host\":\"\xff\"}", "1e999"}) {
    auto fb = parseFallback(text);
    ASSERT_FALSE(fb) << text;
    EXPECT_TRUE(fb.error().text().starts_with("[json.exception.")) << fb.error().text();
  }
}

TEST(CoreConfig, RefusesABadKeyOrShortId) {
  struct Case {
    const char* member;
    const char* value;
    const char* error;
  };
  // The key must decode to 32 bytes in the URL alphabet without padding. A "+" or "/" from the
  // standard alphabet, a trailing "=", or 31 or 33 bytes all fail. Short ids fail when they have
  // more than 16 digits, an odd length, a non-hex digit, a leading space or a sign.
  const Case cases[] = {
      {"pub", "4OHi4+Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8", kBadFallbackKey},
      {"pub", "4OHi4-Tl5ufo6err7O3u7/Dx8vP09fb3-Pn6-_z9_v8", kBadFallbackKey},
      {"pub", "4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8=", kBadFallbackKey},
      {"pub", "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=", kBadFallbackKey},
      {"pub", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg", kBadFallbackKey},    // 31 bytes
      {"pub", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", kBadFallbackKey},  // 33 bytes
      {"pub", "", kBadFallbackKey},
      {"sid", "0123456789abcdef0", kBadFallbackShortId},
      {"sid", "0123456789abcdef01", kBadFallbackShortId},
      {"sid", "abc", kBadFallbackShortId},
      {"sid", "0g", kBadFallbackShortId},
      {"sid", " a", kBadFallbackShortId},
      {"sid", "+1", kBadFallbackShortId},
  };
  for (const Case& c : cases) {
    Json description = complete();
    description[c.member] = c.value;
    auto config = build(description);
    ASSERT_FALSE(config) << c.member << "=" << c.value;
    EXPECT_EQ(config.error().text(), c.error) << c.member << "=" << c.value;
  }
}

TEST(CoreConfig, ShortIdFillsTheLeadingBytes) {
  using Bytes = std::array<uint8_t, 8>;
  // Each pair of digits fills the next byte from the left, in either letter case, and the bytes
  // after it stay zero: "a1" gives a1 00 00 00 00 00 00 00. A missing sid ends the same as an
  // empty one.
  const std::pair<const char*, Bytes> cases[] = {
      {"", Bytes{}},
      {"a1", Bytes{0xa1}},
      {"A1b2C3", Bytes{0xa1, 0xb2, 0xc3}},
      {"0123456789abcdef", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
  };
  for (const auto& [sid, bytes] : cases) {
    Json description = complete();
    description["sid"] = sid;
    auto config = build(description);
    ASSERT_TRUE(config) << sid << ": " << config.error().text();
    EXPECT_EQ(config->outbound.reality.shortId, bytes) << sid;
  }
  Json withoutSid = complete();
  withoutSid.erase("sid");
  auto config = build(withoutSid);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->outbound.reality.shortId, Bytes{});
}

TEST(CoreConfig, CarriesTheDescription) {
  auto config = build(complete());
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->inbound.adapterName, "veltrano-tcp");
  EXPECT_EQ(config->inbound.mtu, 1380);
  const proxy::VlessOutbound& out = config->outbound;
  EXPECT_EQ(out.address, "192.0.2.10");
  EXPECT_EQ(out.user.id, kId);
  EXPECT_EQ(out.reality.serverName, "ex.com");
  // iota counts up from 0xe0 over the 32 entries, rebuilding the bytes of kKey.
  std::array<uint8_t, 32> key;
  std::iota(key.begin(), key.end(), uint8_t{0xe0});
  EXPECT_EQ(out.reality.publicKey, key);
}

TEST(CoreConfig, TakesTheAlternativePathOnlyWhenAskedAndOffered) {
  struct Case {
    const char* extra;  // members added to a complete description
    uint16_t port;
    proxy::Flow flow;
    proxy::TransportKind transport;
    const char* path;
  };
  using proxy::Flow;
  using proxy::TransportKind;
  // The alternative path needs use_alt true and an alt with a non-zero port. It then takes
  // alt.port, flow none and the XHTTP transport with alt.path, which is empty when absent. Every
  // other row keeps port 443, the vision flow and TCP.
  const Case cases[] = {
      {R"({})", 443, Flow::vision, TransportKind::tcp, ""},
      {R"({"alt":{"port":8443,"path":"/x"}})", 443, Flow::vision, TransportKind::tcp, ""},
      {R"({"use_alt":true})", 443, Flow::vision, TransportKind::tcp, ""},
      {R"({"use_alt":true,"alt":{"port":0,"path":"/x"}})", 443, Flow::vision, TransportKind::tcp,
       ""},
      {R"({"use_alt":false,"alt":{"port":8443,"path":"/x"}})", 443, Flow::vision,
       TransportKind::tcp, ""},
      {R"({"use_alt":true,"alt":{"port":8443,"path":"/x"}})", 8443, Flow::none,
       TransportKind::xhttp, "/x"},
      {R"({"use_alt":true,"alt":{"port":8443}})", 8443, Flow::none, TransportKind::xhttp, ""},
  };
  for (const Case& c : cases) {
    Json description = complete();
    description.update(Json::parse(c.extra));
    auto config = build(description);
    ASSERT_TRUE(config) << c.extra << ": " << config.error().text();
    const proxy::VlessOutbound& out = config->outbound;
    EXPECT_EQ(out.port, c.port) << c.extra;
    EXPECT_EQ(out.user.flow, c.flow) << c.extra;
    EXPECT_EQ(out.transport.kind, c.transport) << c.extra;
    EXPECT_EQ(out.transport.path, c.path) << c.extra;
  }
}

}  // namespace
}  // namespace tunnel
