/*
 * Builds a TLS 1.3 ClientHello with a fixed, browser-like layout: fixed cipher suites, supported
 * groups and extension bytes, plus GREASE values and a GREASE encrypted-client-hello extension.
 * drawHelloShape draws every random part once: the client random, the GREASE values, a shuffled
 * extension order, and the fake ECH key and payload. buildClientHello combines such a shape with
 * per-connection content (server name, session ID, key shares and cookie). It serializes them
 * through Writer, which fills in each vector's length prefix when the vector closes. The shuffled
 * extensions sit between a leading and a trailing GREASE extension.
 */
#include "proxy/chrome_hello.h"

#include <algorithm>
#include <utility>

#include "platform/net/ip.h"

namespace proxy::chrome {
namespace {

using tls13::Bytes;
using tls13::ByteView;
using tls13::kGroupP256;
using tls13::kGroupP384;
using tls13::kGroupX25519;
using tls13::kGroupX25519Mlkem768;

constexpr uint16_t kExtServerName = 0x0000;
constexpr uint16_t kExtStatusRequest = 0x0005;
constexpr uint16_t kExtSupportedGroups = 0x000A;
constexpr uint16_t kExtEcPointFormats = 0x000B;
constexpr uint16_t kExtSignatureAlgorithms = 0x000D;
constexpr uint16_t kExtAlpn = 0x0010;
constexpr uint16_t kExtSct = 0x0012;
constexpr uint16_t kExtExtendedMasterSecret = 0x0017;
constexpr uint16_t kExtCompressCertificate = 0x001B;
constexpr uint16_t kExtSessionTicket = 0x0023;
constexpr uint16_t kExtSupportedVersions = 0x002B;
constexpr uint16_t kExtCookie = 0x002C;
constexpr uint16_t kExtPskModes = 0x002D;
constexpr uint16_t kExtKeyShare = 0x0033;
constexpr uint16_t kExtApplicationSettings = 0x44CD;
constexpr uint16_t kExtEncryptedClientHello = 0xFE0D;
constexpr uint16_t kExtRenegotiationInfo = 0xFF01;

// The cookie is not in this list; it is added after the shuffled extensions, and only when the
// content carries one.
constexpr std::array<uint16_t, kExtensionCount> kExtensions = {kExtServerName,
                                                               kExtExtendedMasterSecret,
                                                               kExtRenegotiationInfo,
                                                               kExtSupportedGroups,
                                                               kExtEcPointFormats,
                                                               kExtSessionTicket,
                                                               kExtAlpn,
                                                               kExtStatusRequest,
                                                               kExtSignatureAlgorithms,
                                                               kExtSct,
                                                               kExtKeyShare,
                                                               kExtPskModes,
                                                               kExtSupportedVersions,
                                                               kExtCompressCertificate,
                                                               kExtApplicationSettings,
                                                               kExtEncryptedClientHello};

// Chrome's list; the GREASE suite goes first.
constexpr std::array<uint16_t, 15> kSuites = {0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F,
                                              0xC02C, 0xC030, 0xCCA9, 0xCCA8, 0xC013,
                                              0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
// The sealed size of a pretend inner hello: 128..224 bytes plus the tag.
constexpr std::array<size_t, 4> kEchPayloadSizes = {144, 176, 208, 240};
constexpr uint16_t kEchKdfHkdfSha256 = 0x0001;
constexpr uint16_t kEchAeadAes128Gcm = 0x0001;

// GREASE values have the form 0x?A?A with two equal bytes: a drawn byte of 0x37 keeps its high
// nibble 3, takes 0xA below it and gives 0x3A3A, so there are sixteen possible values.
uint16_t drawGrease(const tls13::Random& random) {
  uint8_t byte = 0;
  random(std::span<uint8_t>(&byte, 1));
  uint8_t v = static_cast<uint8_t>((byte & 0xF0) | 0x0A);
  return static_cast<uint16_t>((v << 8) | v);
}

// A uniform draw from [0, bound), by rejection so that no value is favoured.
uint32_t drawBelow(const tls13::Random& random, uint32_t bound) {
  // limit is the largest multiple of bound that is not above UINT32_MAX, and values at or above it
  // are drawn again; with bound 4, UINT32_MAX % 4 is 3, so limit is 4294967292.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::array<uint8_t, 4> bytes;
    random(bytes);
    uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                     (uint32_t{bytes[2]} << 8) | bytes[3];
    if (value < limit) return value % bound;
  }
}

// Writes big-endian fields; vectors get their length prefix when they close.
class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Opens a vector with a length prefix of `prefixBytes`; close() fills it in.
  void open(int prefixBytes) {
    // Reserves the prefix bytes now and records where the body starts, so vectors can nest; each
    // close pairs with the most recent open.
    out_.resize(out_.size() + static_cast<size_t>(prefixBytes));
    open_.emplace_back(out_.size(), prefixBytes);
  }
  void close() {
    auto [start, prefixBytes] = open_.back();
    open_.pop_back();
    // The body length is written big-endian into the bytes just before start: a 2-byte prefix over
    // a 300-byte body becomes 0x01, 0x2C.
    size_t length = out_.size() - start;
    for (int i = 0; i < prefixBytes; ++i) {
      out_[start - 1 - static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  std::vector<std::pair<size_t, int>> open_;
};

// No server_name is sent for an empty name or for one that parses as an IP address.
bool sendsServerName(std::string_view name) {
  return !name.empty() && !platform::parseAddr(name);
}

// Extensions whose data never changes, byte for byte as Chrome sends them.
struct FixedExtension {
  uint16_t type;
  std::initializer_list<uint8_t> data;
};
// writeExtensionData looks a type up here first, so a type listed here never reaches its switch.
const FixedExtension kFixedExtensions[] = {
    {kExtExtendedMasterSecret, {}},
    {kExtRenegotiationInfo, {0x00}},
    {kExtEcPointFormats, {0x01, 0x00}},  // uncompressed
    {kExtSessionTicket, {}},
    // "h2", "http/1.1"
    {kExtAlpn, {0x00, 0x0C, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'}},
    {kExtStatusRequest, {0x01, 0x00, 0x00, 0x00, 0x00}},  // OCSP, no responders or extensions
    {kExtSignatureAlgorithms,
     {0x00, 0x10, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01, 0x05, 0x03, 0x08, 0x05, 0x05, 0x01, 0x08,
      0x06, 0x06, 0x01}},
    {kExtSct, {}},
    {kExtPskModes, {0x01, 0x01}},                   // psk_dhe_ke
    {kExtCompressCertificate, {0x02, 0x00, 0x02}},  // brotli
    {kExtApplicationSettings, {0x00, 0x03, 0x02, 'h', '2'}},
};

void writeServerName(std::string_view name, Writer& w) {
  w.open(2);
  w.u8(0);  // host_name
  w.open(2);
  w.bytes(ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  w.close();
  w.close();
}

// Outside a retry, a one-byte GREASE share comes first, then each real share with a 2-byte length.
void writeKeyShares(const HelloShape& shape, const HelloContent& content, Writer& w) {
  w.open(2);
  if (!content.retry) {
    w.u16(shape.greaseGroup);
    w.u16(1);
    w.u8(0);
  }
  for (const tls13::KeyShareEntry& share : content.keyShares) {
    w.u16(share.group);
    w.open(2);
    w.bytes(share.keyExchange);
    w.close();
  }
  w.close();
}

// An outer ECH extension with a random config id, key and payload, as Chrome sends when it has
// no ECH configuration for the site.
void writeEchGrease(const HelloShape& shape, Writer& w) {
  // Layout: type, cipher suite (HKDF-SHA256 with AES-128-GCM), config id, encapsulated key and
  // payload, each of the last two with a 2-byte length.
  w.u8(0);  // outer
  w.u16(kEchKdfHkdfSha256);
  w.u16(kEchAeadAes128Gcm);
  w.u8(shape.echConfigId);
  w.open(2);
  w.bytes(shape.echEnc);
  w.close();
  w.open(2);
  w.bytes(shape.echPayload);
  w.close();
}

void writeExtensionData(uint16_t type, const HelloShape& shape, const HelloContent& content,
                        Writer& w) {
  for (const FixedExtension& fixed : kFixedExtensions) {
    // Fixed data is copied as it stands, with no further framing.
    if (fixed.type == type) return w.bytes(ByteView(fixed.data.begin(), fixed.data.size()));
  }
  switch (type) {
    case kExtServerName:
      return writeServerName(content.serverName, w);
    case kExtSupportedGroups:
      w.open(2);
      // Order: GREASE, then the hybrid X25519 with ML-KEM-768, X25519, P-256 and P-384.
      for (uint16_t group :
           {shape.greaseGroup, kGroupX25519Mlkem768, kGroupX25519, kGroupP256, kGroupP384}) {
        w.u16(group);
      }
      return w.close();
    case kExtKeyShare:
      return writeKeyShares(shape, content, w);
    case kExtSupportedVersions:
      // A 1-byte list length, then GREASE, TLS 1.3 (0x0304) and TLS 1.2 (0x0303).
      w.open(1);
      w.u16(shape.greaseVersion);
      w.u16(0x0304);
      w.u16(0x0303);
      return w.close();
    case kExtEncryptedClientHello:
      return writeEchGrease(shape, w);
  }
}

// Each extension is its type, a 2-byte length and the data; close fills in the length once the
// data is written.
void writeExtension(uint16_t type, const HelloShape& shape, const HelloContent& content,
                    Writer& w) {
  w.u16(type);
  w.open(2);
  writeExtensionData(type, shape, content, w);
  w.close();
}

}  // namespace

base::Result<HelloShape> drawHelloShape(const tls13::Random& random) {
  HelloShape shape;
  random(shape.random);
  shape.greaseSuite = drawGrease(random);
  shape.greaseGroup = drawGrease(random);
  shape.greaseFirstExtension = drawGrease(random);
  shape.greaseLastExtension = drawGrease(random);
  // TLS forbids duplicate extension types, so equal draws are split; XOR with 0x1010 keeps the
  // 0x?A?A form, turning 0x3A3A into 0x2A2A.
  if (shape.greaseLastExtension == shape.greaseFirstExtension) shape.greaseLastExtension ^= 0x1010;
  shape.greaseVersion = drawGrease(random);
  shape.order = kExtensions;
  // Fisher–Yates shuffle: position i swaps with a uniform index in [0, i], from the end down to 1.
  for (size_t i = shape.order.size() - 1; i > 0; --i) {
    std::swap(shape.order[i], shape.order[drawBelow(random, static_cast<uint32_t>(i + 1))]);
  }
  random(std::span<uint8_t>(&shape.echConfigId, 1));
  // A real X25519 public key stands in as the ECH encapsulated key; if generating it fails, the
  // whole shape fails.
  auto echKey = tls13::X25519Key::generate(random);
  if (!echKey) return base::fail(echKey.error());
  shape.echEnc = echKey->publicKey();
  shape.echPayload.resize(kEchPayloadSizes[drawBelow(random, kEchPayloadSizes.size())]);
  random(shape.echPayload);
  return shape;
}

tls13::Bytes buildClientHello(const HelloShape& shape, const HelloContent& content) {
  Writer w;
  w.u8(1);  // client_hello
  // The handshake body has a 3-byte length, and legacy_version is 0x0303, the value TLS 1.3
  // requires there.
  w.open(3);
  w.u16(0x0303);
  w.bytes(shape.random);
  w.open(1);
  w.bytes(content.sessionId);
  w.close();
  w.open(2);
  // The GREASE suite goes ahead of the fixed list.
  w.u16(shape.greaseSuite);
  for (uint16_t suite : kSuites) w.u16(suite);
  w.close();
  w.u8(1);
  w.u8(0);  // null compression only
  // The extensions block holds an empty leading GREASE extension, the shuffled extensions, the
  // cookie if there is one, and a trailing GREASE extension carrying one zero byte.
  w.open(2);
  w.u16(shape.greaseFirstExtension);
  w.u16(0);
  for (uint16_t type : shape.order) {
    // server_name is left out for IP literals and empty names; other names keep its drawn place in
    // the order.
    if (type == kExtServerName && !sendsServerName(content.serverName)) continue;
    writeExtension(type, shape, content, w);
  }
  // The cookie has its own 2-byte length inside the extension data, so it needs two nested
  // vectors.
  if (!content.cookie.empty()) {
    w.u16(kExtCookie);
    w.open(2);
    w.open(2);
    w.bytes(content.cookie);
    w.close();
    w.close();
  }
  w.u16(shape.greaseLastExtension);
  w.u16(1);
  w.u8(0);
  // Closes the extensions block first, then the handshake body.
  w.close();
  w.close();
  return w.take();
}

}  // namespace proxy::chrome
