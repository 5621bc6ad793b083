// The TLS client's parsers on any bytes a server could send: the unprotected handshake (a
// ServerHello or HelloRetryRequest and what follows), each handshake message parser and the
// certificate check, and the session's records after the handshake. None may fault; a session
// fed garbage ends with an error or the end of the stream, never with more data than was sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "proxy/reality.h"
#include "proxy/tls13_handshake.h"
#include "proxy/tls13_messages.h"
#include "proxy/tls13_session.h"

namespace {

using namespace proxy::tls13;

// A connection that reads the fuzzer's bytes, a few at a time so records split across reads,
// and swallows what is written.
class ScriptedStream final : public base::Stream {
 public:
  explicit ScriptedStream(ByteView input) : input_(input) {}
  base::Result<size_t> read(std::span<uint8_t> buf) override {
    size_t count = std::min({buf.size(), input_.size(), size_t{977}});
    std::copy_n(input_.begin(), count, buf.begin());
    input_ = input_.subspan(count);
    return count;
  }
  base::Status write(std::span<const uint8_t>) override { return {}; }
  void shutdownWrite() override {}
  void close() override {}

 private:
  ByteView input_;
};

// Fixed, so a finding replays.
void fixedRandom(std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 29 + 7);
}

// A first hello with a zero session ID: its other bytes do not matter to the parsers.
Bytes hello() {
  Bytes message = {1, 0, 0, 70, 0x03, 0x03};
  message.resize(message.size() + 32, 0x11);
  message.push_back(32);
  message.resize(message.size() + 32, 0);
  return message;
}

void fuzzHandshake(ByteView input) {
  auto shares = ClientKeyShares::generate(fixedRandom);
  if (!shares) std::abort();
  ScriptedStream stream(input);
  HandshakeSetup setup;
  setup.hello = hello();
  setup.shares = &*shares;
  setup.retryHello = [](const KeyShareEntry&, ByteView) { return Bytes{1, 0, 0, 0}; };
  // Any Ed25519 certificate passes, so CertificateVerify and Finished are reached.
  setup.checkCertificate = [](ByteView leaf) -> base::Result<Bytes> {
    if (leaf.size() < kEd25519PublicSize) return base::fail("short");
    return Bytes(leaf.end() - kEd25519PublicSize, leaf.end());
  };
  auto established = clientHandshake(stream, std::move(setup));
  (void)established;
}

void fuzzMessages(ByteView input) {
  (void)parseServerHello(input);
  (void)parseEncryptedExtensions(input);
  (void)parseCertificate(input);
  (void)parseCertificateVerify(input);
  (void)parseKeyUpdate(input);
  (void)proxy::reality::checkCertificate(input, Bytes(32, 1));
  HandshakeAssembler assembler;
  assembler.add(input.first(input.size() / 2));
  assembler.add(input.subspan(input.size() / 2));
  for (int i = 0; i < 64; ++i) {
    auto message = assembler.next();
    if (!message || !*message) break;
  }
}

// The input is a script of records the server sends under known keys: type (1), length (2),
// content; each sealed unless its type byte has the top bit set (then sent as it stands).
void fuzzSession(ByteView input) {
  const Suite suite = *findSuite(kAes128GcmSha256);
  const Bytes secret(32, 0x42);
  Bytes wire;
  auto server = RecordProtection::create(suite, secret);
  size_t contentBytes = 0;
  for (ByteReader script(input); !script.empty();) {
    uint8_t type = 0;
    ByteView content;
    if (!script.u8(type) || !script.vector(2, content)) break;
    if (type & 0x80) {
      wire.insert(wire.end(), content.begin(), content.end());
      continue;
    }
    contentBytes += content.size();
    if (!server->seal(static_cast<ContentType>(type),
                      content.first(std::min(content.size(), kMaxPlaintext)), wire, type % 3)) {
      break;
    }
    // A KeyUpdate the script sends moves its own keys on, as a server's would.
    bool keyUpdate = type == static_cast<uint8_t>(ContentType::handshake) && !content.empty() &&
                     content[0] == static_cast<uint8_t>(HandshakeType::keyUpdate);
    if (keyUpdate && !server->update()) break;
  }
  auto stream = std::make_unique<ScriptedStream>(wire);
  base::Stream& transport = *stream;
  Established established{*RecordProtection::create(suite, secret),
                          *RecordProtection::create(suite, secret), RecordReader(transport)};
  Session session(std::move(stream), std::move(established));
  size_t total = 0;
  uint8_t buf[4096];
  for (;;) {
    auto got = session.read(buf);
    if (!got || *got == 0) break;
    total += *got;
  }
  // Plaintext comes only from what was sealed.
  if (total > contentBytes) std::abort();
  (void)session.write(Bytes(100, 1));
  session.shutdownWrite();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      fuzzHandshake(input);
      break;
    case 1:
      fuzzMessages(input);
      break;
    default:
      fuzzSession(input);
      break;
  }
  return 0;
}
