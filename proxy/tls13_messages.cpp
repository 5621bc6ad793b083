/*
 * Parses the handshake messages a TLS 1.3 client receives and reassembles them from record
 * fragments. ByteReader supplies the big-endian fields and length-prefixed vectors that every
 * parser uses. parseServerHello walks the extensions through forEachExtension and
 * readServerExtension, then checks the result against what a ServerHello or a HelloRetryRequest
 * may hold. HandshakeAssembler buffers record content and cuts out one message at a time. Each
 * message it returns is a view into its buffer.
 */
#include "proxy/tls13_messages.h"

#include <algorithm>
#include <array>

namespace proxy::tls13 {
namespace {

constexpr uint16_t kExtSupportedVersions = 0x002B;
constexpr uint16_t kExtKeyShare = 0x0033;
constexpr uint16_t kExtCookie = 0x002C;
// SHA-256("HelloRetryRequest"), the random that marks a HelloRetryRequest.
constexpr std::array<uint8_t, 32> kRetryRandom = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// A real site's certificate chain is the longest message a client meets; this is far above it.
constexpr size_t kMaxHandshakeMessage = 1 << 17;

std::unexpected<base::Error> badMessage(const char* what) {
  return base::fail(std::string("TLS: неверное сообщение ") + what);
}

struct Extension {
  uint16_t type = 0;
  ByteView data;
};

// Walks an extension list, calling `each` once per extension; a type twice is an error.
template <class F>
bool forEachExtension(ByteView list, F each) {
  ByteReader reader(list);
  std::vector<uint16_t> seen;
  while (!reader.empty()) {
    Extension ext;
    if (!reader.u16(ext.type) || !reader.vector(2, ext.data)) return false;
    if (std::find(seen.begin(), seen.end(), ext.type) != seen.end()) return false;
    seen.push_back(ext.type);
    if (!each(ext)) return false;
  }
  return true;
}

// Reads the extensions this client offered; `known` turns false at any other.
bool readServerExtension(const Extension& ext, ServerHello& hello, bool& known) {
  ByteReader data(ext.data);
  switch (ext.type) {
    case kExtSupportedVersions:
      return data.u16(hello.version) && data.empty();
    case kExtKeyShare:
      if (!data.u16(hello.group)) return false;
      // A HelloRetryRequest's key_share names only the group the server wants. A ServerHello's
      // key_share adds the server's share, which must not be empty.
      if (hello.retryRequest) return data.empty();
      return data.vector(2, hello.keyShare) && data.empty() && !hello.keyShare.empty();
    case kExtCookie:
      return data.vector(2, hello.cookie) && data.empty() && !hello.cookie.empty();
  }
  // An extension the client did not offer is not rejected here. The caller acts on it only once
  // the version is known.
  known = false;
  return true;
}

}  // namespace

bool ByteReader::fail() {
  rest_ = {};
  return false;
}

bool ByteReader::u8(uint8_t& out) {
  if (rest_.size() < 1) return fail();
  out = rest_[0];
  rest_ = rest_.subspan(1);
  return true;
}

bool ByteReader::u16(uint16_t& out) {
  if (rest_.size() < 2) return fail();
  out = static_cast<uint16_t>((rest_[0] << 8) | rest_[1]);
  rest_ = rest_.subspan(2);
  return true;
}

bool ByteReader::u24(uint32_t& out) {
  if (rest_.size() < 3) return fail();
  out = (uint32_t{rest_[0]} << 16) | (uint32_t{rest_[1]} << 8) | rest_[2];
  rest_ = rest_.subspan(3);
  return true;
}

bool ByteReader::bytes(size_t count, ByteView& out) {
  if (rest_.size() < count) return fail();
  out = rest_.first(count);
  rest_ = rest_.subspan(count);
  return true;
}

// The prefix is read big-endian one byte at a time. With prefixBytes 3 and the bytes 00 01 00, the
// vector is the next 256 bytes, and a shorter remainder fails.
bool ByteReader::vector(int prefixBytes, ByteView& out) {
  uint32_t length = 0;
  for (int i = 0; i < prefixBytes; ++i) {
    uint8_t byte = 0;
    if (!u8(byte)) return false;
    length = (length << 8) | byte;
  }
  return bytes(length, out);
}

base::Result<ServerHello> parseServerHello(ByteView body) {
  ByteReader reader(body);
  ServerHello hello;
  uint16_t legacyVersion = 0;
  ByteView random, extensions;
  uint8_t compression = 0;
  if (!reader.u16(legacyVersion) || !reader.bytes(32, random) ||
      !reader.vector(1, hello.sessionId) || !reader.u16(hello.suite) || !reader.u8(compression)) {
    return badMessage("ServerHello");
  }
  // A TLS 1.2 (or older) server ends here or has other extensions; the caller tells it apart
  // by the missing version.
  if (reader.empty()) return hello;
  if (!reader.vector(2, extensions) || !reader.empty() || compression != 0 ||
      legacyVersion != 0x0303) {
    return badMessage("ServerHello");
  }
  // The random, not the message type, marks a HelloRetryRequest. readServerExtension needs this
  // flag set before the extensions are read.
  hello.retryRequest = std::equal(random.begin(), random.end(), kRetryRandom.begin());
  // known stays true only if every extension is one the client offered. It is judged only once the
  // version is TLS 1.3.
  bool known = true;
  if (!forEachExtension(extensions, [&](const Extension& ext) {
        return readServerExtension(ext, hello, known);
      })) {
    return badMessage("ServerHello");
  }
  // Not TLS 1.3: the caller gives up on it whatever else it holds.
  if (hello.version != kTls13) return hello;
  // A server may not answer with what the client did not offer (RFC 8446 §4.2).
  if (!known || (hello.retryRequest ? !hello.keyShare.empty() : hello.keyShare.empty()) ||
      (!hello.retryRequest && !hello.cookie.empty())) {
    // Reached when an unoffered extension appears, when having a key share does not fit the
    // message kind, or when a ServerHello carries a cookie.
    return badMessage(hello.retryRequest ? "HelloRetryRequest" : "ServerHello");
  }
  return hello;
}

base::Status parseEncryptedExtensions(ByteView body) {
  ByteReader reader(body);
  ByteView list;
  if (!reader.vector(2, list) || !reader.empty() ||
      !forEachExtension(list, [](const Extension&) { return true; })) {
    return badMessage("EncryptedExtensions");
  }
  return {};
}

base::Result<ByteView> parseCertificate(ByteView body) {
  // The code requires an empty request context. Each entry is a non-empty certificate followed by
  // its own extensions, and those extensions are framed but otherwise ignored.
  ByteReader reader(body);
  ByteView context, list;
  if (!reader.vector(1, context) || !reader.vector(3, list) || !reader.empty() ||
      !context.empty()) {
    return badMessage("Certificate");
  }
  ByteReader entries(list);
  ByteView leaf;
  bool first = true;
  while (!entries.empty()) {
    ByteView certificate, extensions;
    if (!entries.vector(3, certificate) || !entries.vector(2, extensions) || certificate.empty()) {
      return badMessage("Certificate");
    }
    // Only the first entry is kept; the rest of the chain is read for its framing only.
    if (first) leaf = certificate;
    first = false;
  }
  if (first) return base::fail("TLS: сервер не прислал сертификат");
  return leaf;
}

Bytes serverSignedContent(ByteView transcriptHash) {
  static constexpr std::string_view kContext = "TLS 1.3, server CertificateVerify";
  Bytes content;
  // For a SHA-256 transcript hash the content is 64 + 33 + 1 + 32 = 130 bytes.
  content.reserve(64 + kContext.size() + 1 + transcriptHash.size());
  content.assign(64, 0x20);
  content.insert(content.end(), kContext.begin(), kContext.end());
  content.push_back(0);
  content.insert(content.end(), transcriptHash.begin(), transcriptHash.end());
  return content;
}

base::Result<CertificateVerify> parseCertificateVerify(ByteView body) {
  ByteReader reader(body);
  CertificateVerify verify;
  if (!reader.u16(verify.scheme) || !reader.vector(2, verify.signature) || !reader.empty()) {
    return badMessage("CertificateVerify");
  }
  return verify;
}

base::Result<bool> parseKeyUpdate(ByteView body) {
  // Any other length, or a value such as 02, is an error.
  if (body.size() != 1 || body[0] > 1) return badMessage("KeyUpdate");
  return body[0] == 1;
}

void HandshakeAssembler::add(ByteView fragment) {
  // The bytes of messages already returned are dropped first, so views from an earlier next do not
  // survive an add.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
  start_ = 0;
  buffer_.insert(buffer_.end(), fragment.begin(), fragment.end());
}

base::Result<std::optional<HandshakeMessage>> HandshakeAssembler::next() {
  ByteView rest = ByteView(buffer_).subspan(start_);
  if (rest.size() < kHandshakeHeaderSize) return std::optional<HandshakeMessage>();
  // The 24-bit length follows the one-byte type. A header of 0B 00 01 00 is a Certificate of 256
  // bytes, which is complete once 260 bytes are buffered.
  size_t length = (size_t{rest[1]} << 16) | (size_t{rest[2]} << 8) | rest[3];
  if (length > kMaxHandshakeMessage)
    return base::fail("TLS: слишком длинное сообщение рукопожатия");
  if (rest.size() < kHandshakeHeaderSize + length) return std::optional<HandshakeMessage>();
  // start_ moves past the message, but its bytes stay in the buffer until the next add, which
  // keeps the returned views valid.
  start_ += kHandshakeHeaderSize + length;
  ByteView whole = rest.first(kHandshakeHeaderSize + length);
  return std::optional<HandshakeMessage>(HandshakeMessage{
      static_cast<HandshakeType>(whole[0]), whole.subspan(kHandshakeHeaderSize), whole});
}

}  // namespace proxy::tls13
