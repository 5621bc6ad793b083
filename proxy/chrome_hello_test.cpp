// The hello's self-checks on bytes the builder produced: Chrome's envelope, suites, extensions
// with their data, GREASE, the key-share order, ECH GREASE, sizes, and the per-connection order.
#include "proxy/chrome_hello.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "proxy/tls13_messages.h"
#include "proxy/tls13_test_util.h"

namespace proxy::chrome {
namespace {

using tls13::ByteReader;
using tls13::Bytes;
using tls13::ByteView;
using tls13::testing::hex;
using tls13::testing::toHex;

// True for two-byte values whose high and low bytes are equal and each has 0xA as its low nibble,
// e.g. 0x1A1A or 0xFAFA; 0x0A1A fails because its two bytes differ.
bool isGrease(uint16_t v) {
  return (v & 0x0F0F) == 0x0A0A && (v >> 8) == (v & 0xFF);
}

// The hello's fields as parse() found them; every view points into the buffer that was parsed.
struct ParsedHello {
  ByteView sessionId;
  std::vector<uint16_t> suites;
  ByteView compression;
  std::vector<std::pair<uint16_t, ByteView>> extensions;
  // Returns the data of the first extension of `type`, or an empty view when there is none, so an
  // absent extension and one with empty data look alike; has() tells them apart.
  ByteView extension(uint16_t type) const {
    for (const auto& [t, data] : extensions) {
      if (t == type) return data;
    }
    return {};
  }
  bool has(uint16_t type) const {
    for (const auto& ext : extensions) {
      if (ext.first == type) return true;
    }
    return false;
  }
};

// Views into `hello`, which must outlive the result.
ParsedHello parse(const Bytes& hello) {
  ParsedHello parsed;
  ByteReader reader(hello);
  uint8_t type = 0;
  uint32_t length = 0;
  uint16_t version = 0;
  ByteView random, suites, extensions;
  // One chain of reads that stops at the first failure; reader.empty() checks that nothing trails
  // the extensions. Session ID and compression take one-byte lengths, suites and extensions two.
  EXPECT_TRUE(reader.u8(type) && reader.u24(length) && reader.u16(version) &&
              reader.bytes(32, random) && reader.vector(1, parsed.sessionId) &&
              reader.vector(2, suites) && reader.vector(1, parsed.compression) &&
              reader.vector(2, extensions) && reader.empty());
  EXPECT_EQ(type, 1);
  // The length field counts the body only, without the 1-byte type and the 3-byte length itself.
  EXPECT_EQ(length + 4, hello.size());
  EXPECT_EQ(version, 0x0303);
  for (ByteReader list(suites); !list.empty();) {
    uint16_t suite = 0;
    EXPECT_TRUE(list.u16(suite));
    parsed.suites.push_back(suite);
  }
  // Each extension is a 2-byte type followed by 2-byte-length data, kept in wire order so tests
  // can check positions.
  for (ByteReader list(extensions); !list.empty();) {
    uint16_t extType = 0;
    ByteView data;
    EXPECT_TRUE(list.u16(extType) && list.vector(2, data));
    parsed.extensions.emplace_back(extType, data);
  }
  return parsed;
}

class ChromeHello : public ::testing::Test {
 protected:
  // The key shares and the shape both come from the one source seeded by `seed`.
  Bytes build(uint64_t seed, std::string_view serverName = "www.example.test") {
    tls13::Random random = tls13::testing::seededRandom(seed);
    auto shares = tls13::ClientKeyShares::generate(random);
    auto drawn = drawHelloShape(random);
    EXPECT_TRUE(shares && drawn);
    // Kept in the fixture so a test can check the bytes against the drawn GREASE values and ECH
    // payload size.
    shape = *drawn;
    entries = shares->entries();
    // The last 32 bytes of the first share, compared later with the plain share to show the two
    // carry different keys.
    hybridTail.assign(entries[0].keyExchange.end() - 32, entries[0].keyExchange.end());
    plain.assign(entries[1].keyExchange.begin(), entries[1].keyExchange.end());
    // No session ID (left zeroed) and no cookie; retry stays false, so this is a first hello with
    // the GREASE share.
    HelloContent content{serverName, {}, entries};
    return buildClientHello(shape, content);
  }

  HelloShape shape;
  std::vector<tls13::KeyShareEntry> entries;
  Bytes hybridTail, plain;
};

TEST_F(ChromeHello, HasChromesEnvelopeSuitesAndSize) {
  Bytes hello = build(1);
  // Byte 38, just before the session ID, is its length byte: 0x20 = 32.
  EXPECT_EQ(hello[kSessionIdOffset - 1], 0x20);
  // 1561 + server name + ECH payload: the size measured on Chrome's wire.
  EXPECT_EQ(hello.size(), 1561 + 16 + shape.echPayload.size());
  ParsedHello parsed = parse(hello);
  // The content leaves the session ID zeroed, so its 32 bytes give 64 hex zeros.
  EXPECT_EQ(toHex(parsed.sessionId), std::string(64, '0'));
  ASSERT_EQ(parsed.suites.size(), 16u);
  EXPECT_TRUE(isGrease(parsed.suites[0]));
  EXPECT_EQ(std::vector<uint16_t>(parsed.suites.begin() + 1, parsed.suites.end()),
            (std::vector<uint16_t>{0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030, 0xCCA9,
                                   0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035}));
  EXPECT_EQ(toHex(parsed.compression), "00");
}

TEST_F(ChromeHello, CarriesChromesExtensionsOnceEachBetweenTwoGreases) {
  Bytes hello = build(2);
  ParsedHello parsed = parse(hello);
  // The 16 extensions plus the leading and trailing GREASE ones.
  ASSERT_EQ(parsed.extensions.size(), 18u);
  auto [first, firstData] = parsed.extensions.front();
  auto [last, lastData] = parsed.extensions.back();
  EXPECT_TRUE(isGrease(first) && isGrease(last));
  EXPECT_NE(first, last);
  EXPECT_TRUE(firstData.empty());
  EXPECT_EQ(toHex(lastData), "00");

  // Data exactly as Chrome sends it, <G> standing for the GREASE value of its slot.
  std::string group = toHex(
      Bytes{static_cast<uint8_t>(shape.greaseGroup >> 8), static_cast<uint8_t>(shape.greaseGroup)});
  std::string version = toHex(Bytes{static_cast<uint8_t>(shape.greaseVersion >> 8),
                                    static_cast<uint8_t>(shape.greaseVersion)});
  // Fourteen extensions with fixed data; 0x0033 and 0xFE0D vary from hello to hello and are only
  // checked for presence below.
  const std::map<uint16_t, std::string> expected = {
      {0x0000, "0013000010" + toHex(Bytes{'w', 'w', 'w', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                                          '.', 't', 'e', 's', 't'})},
      {0x0017, ""},
      {0xFF01, "00"},
      {0x000A, "000a" + group + "11ec001d00170018"},
      {0x000B, "0100"},
      {0x0023, ""},
      {0x0010, "000c02683208687474702f312e31"},
      {0x0005, "0100000000"},
      {0x000D, "001004030804040105030805050108060601"},
      {0x0012, ""},
      {0x002D, "0101"},
      {0x002B, "06" + version + "03040303"},
      {0x001B, "020002"},
      {0x44CD, "0003026832"},
  };
  std::set<uint16_t> seen;
  // Skips index 0 and the last index, the two GREASE extensions.
  for (size_t i = 1; i + 1 < parsed.extensions.size(); ++i) {
    auto [type, data] = parsed.extensions[i];
    EXPECT_TRUE(seen.insert(type).second) << "twice: " << type;
    if (auto it = expected.find(type); it != expected.end()) {
      EXPECT_EQ(toHex(data), it->second) << "extension " << type;
    }
  }
  // The 14 with fixed data plus 0x0033 and 0xFE0D make 16.
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_TRUE(seen.count(0x0033) && seen.count(0xFE0D));
}

TEST_F(ChromeHello, SharesGreaseHybridThenPlainAndEchGrease) {
  Bytes hello = build(3);
  ParsedHello parsed = parse(hello);
  std::string group = toHex(
      Bytes{static_cast<uint8_t>(shape.greaseGroup >> 8), static_cast<uint8_t>(shape.greaseGroup)});
  // In hex, so every byte offset below is doubled.
  std::string shares = toHex(parsed.extension(0x0033));
  // 04ED, the GREASE share of one zero byte, then 11EC with 1216 bytes, then 001D with 32.
  EXPECT_EQ(shares.substr(0, 14), "04ed" + group + "000100");
  // At byte 7: the hybrid share's group and its length 0x04C0 = 1216.
  EXPECT_EQ(shares.substr(14, 8), "11ec04c0");
  // At byte 11 + 1216: the plain share's group and its 32-byte length.
  EXPECT_EQ(shares.substr(22 + 2 * 1216, 8), "001d0020");
  EXPECT_EQ(shares.substr(30 + 2 * 1216), toHex(plain));
  EXPECT_EQ(shares.size(), 2 * (2 + 5 + 4 + 1216 + 4 + 32));
  EXPECT_NE(hybridTail, plain);  // two X25519 key pairs

  ByteView ech = parsed.extension(0xFE0D);
  ByteReader reader(ech);
  uint8_t outer = 0, configId = 0;
  uint16_t kdf = 0, aead = 0;
  ByteView enc, payload;
  // A one-byte field, two 2-byte identifiers, the config ID, then enc and payload with 2-byte
  // lengths, which must end the extension.
  ASSERT_TRUE(reader.u8(outer) && reader.u16(kdf) && reader.u16(aead) && reader.u8(configId) &&
              reader.vector(2, enc) && reader.vector(2, payload) && reader.empty());
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(kdf, 1);
  EXPECT_EQ(aead, 1);
  EXPECT_EQ(enc.size(), 32u);
  EXPECT_TRUE(payload.size() == 144 || payload.size() == 176 || payload.size() == 208 ||
              payload.size() == 240);
}

TEST_F(ChromeHello, OrderAndGreaseChangeFromHelloToHello) {
  std::set<std::vector<uint16_t>> orders;
  std::set<size_t> echSizes;
  // Twenty seeds: each must give its own order of the 16 middle extensions, and the ECH payload
  // size must take more than one of its four values.
  for (uint64_t seed = 10; seed < 30; ++seed) {
    Bytes hello = build(seed);
    ParsedHello parsed = parse(hello);
    std::vector<uint16_t> order;
    for (const auto& ext : parsed.extensions) order.push_back(ext.first);
    // Drops the first and last types, the GREASE ones.
    orders.insert(std::vector<uint16_t>(order.begin() + 1, order.end() - 1));
    echSizes.insert(shape.echPayload.size());
    EXPECT_NE(shape.greaseFirstExtension, shape.greaseLastExtension);
  }
  EXPECT_EQ(orders.size(), 20u);
  EXPECT_GT(echSizes.size(), 1u);
}

class ChromeHelloServerName : public ChromeHello,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(ChromeHelloServerName, IsLeftOutForAnAddressOrNothing) {
  Bytes hello = build(4, GetParam());
  EXPECT_FALSE(parse(hello).has(0x0000));
  // 25 bytes fewer than the named hello's 1561 + 16, so the whole server_name extension with its
  // 16-byte name accounts for 25 bytes.
  EXPECT_EQ(hello.size(), 1552 + shape.echPayload.size());
}

// An empty name, an IPv4 literal and an IPv6 literal must each leave server_name out.
INSTANTIATE_TEST_SUITE_P(, ChromeHelloServerName,
                         ::testing::Values("", "192.0.2.1", "2001:db8::1"));

}  // namespace
}  // namespace proxy::chrome
