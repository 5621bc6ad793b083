/*
 * Acts as a scripted TLS 1.3 server that tests run against the REALITY client. handshake reads the
 * ClientHello and opens the session-ID token with an auth key derived from the client's X25519
 * share. It may then send a HelloRetryRequest and read a second hello, performs the key exchange,
 * and sends a flight with a certificate whose trailing bytes carry an HMAC under that auth key.
 * Finally it checks the client's Finished and switches State's record protections to application
 * keys. After that, seal, send, sendRaw, sendKeyUpdate and receive drive the connection. They use
 * State's read and write protections, so they may only be called once handshake has succeeded.
 */
#include "proxy/tls13_test_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proxy/mlkem_node_linux.h"
#include "proxy/tls13_handshake.h"
#include "proxy/tls13_messages.h"
#include "proxy/tls13_test_util.h"

namespace proxy::tls13::testing {
namespace {

// TLS extension code points for supported_versions, key_share and cookie.
constexpr uint16_t kExtSupportedVersions = 0x002B;
constexpr uint16_t kExtKeyShare = 0x0033;
constexpr uint16_t kExtCookie = 0x002C;
// retry() passes this as the ServerHello random; only this value distinguishes its message from
// the ServerHello that sendFlight sends.
constexpr uint8_t kRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// retry() sends these bytes and requires the second hello to echo them back exactly.
constexpr std::string_view kCookie = "a cookie of the test server";

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A handshake message copied out of the assembler.
struct OwnedMessage {
  HandshakeType type;
  // whole keeps the handshake header, as the transcript needs it; body does not.
  Bytes whole;
  Bytes body;
};

}  // namespace

// The views point into `whole`, whose buffer moves along with it.
struct ClientHello {
  // The full message including its handshake header; this is what goes into the transcript and
  // what the session-ID token is opened from.
  Bytes whole;
  ByteView random;
  ByteView sessionId;
  std::vector<uint16_t> suites;
  std::vector<KeyShareEntry> shares;
  // Stays empty when the hello carries no cookie extension.
  ByteView cookie;
  bool offersTls13 = false;
};

// For the hybrid group, share is the ML-KEM ciphertext followed by the X25519 public key, and
// secret is the ML-KEM key followed by the X25519 secret.
struct KeyExchange {
  Bytes share;
  Secret secret;
};

namespace {

// The message is copied so that the returned views outlive it. Any bytes left after the extensions
// make the hello malformed. The version field is read but never checked. Unknown extensions are
// skipped, as are known ones whose inner vector does not parse.
base::Result<ClientHello> parseClientHello(const OwnedMessage& message) {
  ClientHello hello;
  hello.whole = message.whole;
  ByteReader reader(ByteView(hello.whole).subspan(kHandshakeHeaderSize));
  uint16_t version = 0;
  ByteView suites, compression, extensions;
  if (message.type != HandshakeType::clientHello || !reader.u16(version) ||
      !reader.bytes(32, hello.random) || !reader.vector(1, hello.sessionId) ||
      !reader.vector(2, suites) || !reader.vector(1, compression) ||
      !reader.vector(2, extensions) || !reader.empty()) {
    return base::fail("test server: a malformed ClientHello");
  }
  for (ByteReader list(suites); !list.empty();) {
    uint16_t suite = 0;
    if (!list.u16(suite)) return base::fail("test server: bad suites");
    hello.suites.push_back(suite);
  }
  for (ByteReader list(extensions); !list.empty();) {
    uint16_t type = 0;
    ByteView data;
    if (!list.u16(type) || !list.vector(2, data)) return base::fail("test server: bad extensions");
    ByteReader ext(data);
    ByteView inner;
    if (type == kExtSupportedVersions && ext.vector(1, inner)) {
      for (ByteReader versions(inner); !versions.empty();) {
        uint16_t v = 0;
        if (versions.u16(v) && v == kTls13) hello.offersTls13 = true;
      }
    } else if (type == kExtKeyShare && ext.vector(2, inner)) {
      for (ByteReader shares(inner); !shares.empty();) {
        KeyShareEntry entry;
        // A truncated share entry fails the whole hello instead of being skipped.
        if (!shares.u16(entry.group) || !shares.vector(2, entry.keyExchange)) {
          return base::fail("test server: bad key shares");
        }
        hello.shares.push_back(entry);
      }
    } else if (type == kExtCookie && ext.vector(2, inner)) {
      hello.cookie = inner;
    }
  }
  return hello;
}

// Returns the first share of that group, or nullptr if there is none.
const KeyShareEntry* findShare(const ClientHello& hello, uint16_t group) {
  for (const KeyShareEntry& share : hello.shares) {
    if (share.group == group) return &share;
  }
  return nullptr;
}

void appendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes a big-endian length of prefixBytes bytes before the data; for example, prefixBytes 3 and
// 300 bytes give 00 01 2C.
void appendVector(Bytes& out, int prefixBytes, ByteView data) {
  for (int i = prefixBytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
}

// The handshake header is a type byte and a three-byte body length.
Bytes handshakeMessage(HandshakeType type, ByteView body) {
  Bytes out = {static_cast<uint8_t>(type)};
  appendVector(out, 3, body);
  return out;
}

// A ServerHello (or, with the retry random, a HelloRetryRequest).
Bytes serverHello(ByteView random, ByteView sessionId, uint16_t suite, uint16_t group,
                  ByteView share, ByteView cookie) {
  // The fixed legacy version 0x0303, then the random, the echoed session ID, the suite and a
  // compression method of 0.
  Bytes body = {0x03, 0x03};
  body.insert(body.end(), random.begin(), random.end());
  appendVector(body, 1, sessionId);
  appendU16(body, suite);
  body.push_back(0);
  Bytes extensions;
  appendU16(extensions, kExtSupportedVersions);
  // In a ServerHello, supported_versions names a single version, so its data is two bytes long.
  appendU16(extensions, 2);
  appendU16(extensions, kTls13);
  Bytes keyShare;
  appendU16(keyShare, group);
  // With no share (the retry case), key_share carries only the chosen group.
  if (!share.empty()) appendVector(keyShare, 2, share);
  appendU16(extensions, kExtKeyShare);
  appendVector(extensions, 2, keyShare);
  // The cookie's data has its own two-byte length inside the extension.
  if (!cookie.empty()) {
    Bytes cookieData;
    appendVector(cookieData, 2, cookie);
    appendU16(extensions, kExtCookie);
    appendVector(extensions, 2, cookieData);
  }
  appendVector(body, 2, extensions);
  return handshakeMessage(HandshakeType::serverHello, body);
}

Bytes randomBytes(size_t count) {
  Bytes out(count);
  systemRandom(out);
  return out;
}

// Builds the key from a raw 32-byte private key; the pointer is null if OpenSSL rejects it.
PkeyPtr ed25519Key(ByteView privateKey) {
  return PkeyPtr(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()),
      EVP_PKEY_free);
}

// Ed25519 signs the message in one pass with no separate digest, so both digest arguments are
// null.
Bytes ed25519Sign(ByteView privateKey, ByteView message) {
  PkeyPtr key = ed25519Key(privateKey);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes signature(kEd25519SignatureSize);
  size_t size = signature.size();
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size());
  return signature;
}

}  // namespace

// Builds a self-signed version-3 certificate with serial 0, valid for one hour from now. Its last
// 64 bytes, where an Ed25519-signed certificate ends with its signature, are then replaced by
// HMAC-SHA512 of the public key under authKey. A different authKey therefore yields bytes the
// client will not accept.
base::Result<Bytes> realityCertificate(ByteView signingKey, ByteView authKey) {
  PkeyPtr key = ed25519Key(signingKey);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert || X509_set_version(cert.get(), 2) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) ||
      X509_set_pubkey(cert.get(), key.get()) != 1 ||
      X509_sign(cert.get(), key.get(), nullptr) <= 0) {
    return base::fail("test server: no certificate");
  }
  // The first call only measures the encoding; the second writes it and advances out.
  int size = i2d_X509(cert.get(), nullptr);
  Bytes der(static_cast<size_t>(size));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  Bytes publicKey(kEd25519PublicSize);
  size_t keySize = publicKey.size();
  EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &keySize);
  Secret mac = hmacSha512(authKey, publicKey);
  std::copy(mac.data(), mac.data() + mac.size(), der.end() - 64);
  return der;
}

// Handshake state that later sends and receives keep using.
struct TestServer::State {
  explicit State(base::Stream& connection) : reader(connection) {}
  RecordReader reader;
  HandshakeAssembler assembler;
  Bytes transcript;
  Suite suite;
  std::optional<KeySchedule> schedule;
  // Set in sendFlight to the handshake keys and replaced in readClientFinished by the application
  // keys.
  std::optional<RecordProtection> read, write;
  Bytes signingKey = randomBytes(32);

  // Hashes with the suite's hash, so handshake must set suite first.
  Bytes hash() const { return digest(suite.hash, transcript); }
  void add(ByteView message) {
    transcript.insert(transcript.end(), message.begin(), message.end());
  }

  // The next handshake message from the client, skipping its ChangeCipherSpec.
  base::Result<OwnedMessage> message(bool protectedRecords) {
    // A complete message already in the assembler is returned before any further record is read.
    for (;;) {
      auto next = assembler.next();
      if (!next) return base::fail(next.error());
      if (*next)
        return OwnedMessage{(*next)->type, Bytes((*next)->whole.begin(), (*next)->whole.end()),
                            Bytes((*next)->body.begin(), (*next)->body.end())};
      auto record = reader.next();
      // The reader reports the end of the connection as an empty record.
      if (!record || record->empty()) return base::fail("test server: the client went away");
      auto type = static_cast<ContentType>((*record)[0]);
      // ChangeCipherSpec records are skipped in both phases and are never handed to open.
      if (type == ContentType::changeCipherSpec) continue;
      if (!protectedRecords) {
        assembler.add(record->subspan(kRecordHeaderSize));
        continue;
      }
      // In the protected phase each record is decrypted with the client's key. A two-byte alert
      // surfaces as its description number; for example, a refused certificate gives 42.
      auto opened = read->open(*record);
      if (!opened) return base::fail(opened.error());
      if (opened->type == ContentType::alert && opened->content.size() == 2) {
        return base::fail("test server: the client sent alert " +
                          std::to_string(opened->content[1]));
      }
      if (opened->type != ContentType::handshake) {
        return base::fail("test server: the client sent no handshake message");
      }
      assembler.add(opened->content);
    }
  }
};

TestServer::TestServer(std::unique_ptr<base::Stream> connection, TestServerOptions options)
    : connection_(std::move(connection)),
      options_(std::move(options)),
      state_(std::make_unique<State>(*connection_)) {}

TestServer::~TestServer() = default;

base::Status TestServer::handshake() {
  // The options must name a suite that findSuite knows.
  state_->suite = *findSuite(options_.suite);
  auto hello = readHello();
  if (!hello) return base::fail(hello.error());
  // REALITY: the AuthKey from the plain share and the server's key opens the token.
  const KeyShareEntry* plain = findShare(*hello, kGroupX25519);
  if (!plain || !hello->offersTls13) return base::fail("test server: no TLS 1.3 with X25519");
  auto serverKey = X25519Key::fromPrivate(options_.realityPrivateKey);
  auto shared = serverKey->agree(plain->keyExchange);
  if (!shared) return base::fail(shared.error());
  Secret authKey = reality::authKey(shared->view(), hello->random);
  auto token = reality::openSessionId(hello->whole, authKey.view());
  if (!token) return base::fail(token.error());
  token_ = *token;
  // The first hello must be in the transcript before retry replaces it with its hash.
  state_->add(hello->whole);

  uint16_t group = options_.group;
  // With a retry group set, it takes the place of options_.group.
  if (options_.retryGroup != 0) {
    group = options_.retryGroup;
    auto second = retry(*hello, group);
    if (!second) return base::fail(second.error());
    hello = std::move(second);
  }
  auto exchange = keyExchange(*hello, group);
  if (!exchange) {
    connection_->shutdownWrite();  // the client stops waiting for a ServerHello
    return base::fail(exchange.error());
  }
  if (auto sent = sendFlight(*hello, group, *exchange, authKey); !sent) return sent;
  return readClientFinished();
}

base::Result<ClientHello> TestServer::readHello() {
  auto message = state_->message(false);
  if (!message) return base::fail(message.error());
  return parseClientHello(*message);
}

// A HelloRetryRequest for `group` with a cookie; gives the client's second hello.
base::Result<ClientHello> TestServer::retry(const ClientHello& first, uint16_t group) {
  State& s = *state_;
  Bytes firstHash = s.hash();
  // The transcript becomes a messageHash handshake header: two zero bytes and the hash length (32
  // for SHA-256), followed by the hash of the first hello.
  s.transcript = {static_cast<uint8_t>(HandshakeType::messageHash), 0, 0,
                  static_cast<uint8_t>(firstHash.size())};
  s.add(firstHash);
  ByteView cookie(reinterpret_cast<const uint8_t*>(kCookie.data()), kCookie.size());
  // With no share, key_share names only the group the client must use.
  Bytes request = serverHello(kRetryRandom, first.sessionId, options_.suite, group, {}, cookie);
  s.add(request);
  Bytes out;
  appendPlainRecord(ContentType::handshake, 0x0303, request, out);
  if (auto status = connection_->write(out); !status) return base::fail(status.error());
  auto second = readHello();
  if (!second) return base::fail(second.error());
  // The second hello must echo the cookie and offer exactly one share.
  if (!std::equal(second->cookie.begin(), second->cookie.end(), kCookie.begin(), kCookie.end()) ||
      second->shares.size() != 1) {
    return base::fail("test server: the second hello lacks the cookie or has other shares");
  }
  // Kept so tests can inspect the second hello.
  secondHello_ = second->whole;
  s.add(second->whole);
  return second;
}

// The server's share of `group` and the (EC)DHE secret; the hybrid's ML-KEM half is node's.
base::Result<KeyExchange> TestServer::keyExchange(const ClientHello& hello, uint16_t group) {
  const KeyShareEntry* share = findShare(hello, group);
  if (!share) return base::fail("test server: no share for the group");
  KeyExchange exchange;
  // The P-256 and P-384 groups use plain ECDH; every other group takes the X25519 path below.
  if (group == kGroupP256 || group == kGroupP384) {
    auto ecdh =
        EcdhKey::generate(group == kGroupP256 ? EcdhKey::Curve::p256 : EcdhKey::Curve::p384);
    auto agreed = ecdh->agree(share->keyExchange);
    if (!agreed) return base::fail(agreed.error());
    exchange.share = ecdh->publicKey();
    exchange.secret = std::move(*agreed);
    return exchange;
  }
  // The hybrid share starts with the ML-KEM encapsulation key and ends with the X25519 public key.
  bool hybrid = group == kGroupX25519Mlkem768;
  ByteView x25519Share = share->keyExchange;
  if (hybrid) {
    mlkem::EncapsKey encapsKey;
    // Copies the first kEncapsKeySize bytes into a fixed-size key for node's encapsulation.
    std::ranges::copy(share->keyExchange.first(mlkem::kEncapsKeySize), encapsKey.begin());
    auto encaps = mlkem::testing::nodeEncaps({&encapsKey, 1});
    if (!encaps) {
      // A machine without node's package, never the client's fault: said whatever the test checks.
      ADD_FAILURE() << encaps.error().text();
      return base::fail(encaps.error());
    }
    const mlkem::Encapsulation& theirs = encaps->front();
    exchange.share.assign(theirs.ciphertext.begin(), theirs.ciphertext.end());
    exchange.secret = Secret(ByteView(theirs.sharedKey));
    x25519Share = share->keyExchange.subspan(mlkem::kEncapsKeySize);
  }
  auto x25519 = X25519Key::generate(systemRandom);
  auto agreed = x25519->agree(x25519Share);
  if (!agreed) return base::fail(agreed.error());
  exchange.share.insert(exchange.share.end(), x25519->publicKey().begin(),
                        x25519->publicKey().end());
  // The X25519 secret goes after the ML-KEM key, in the same order as the share.
  exchange.secret.append(agreed->view());
  return exchange;
}

// ServerHello, ChangeCipherSpec, then EncryptedExtensions..Finished under the handshake keys.
base::Status TestServer::sendFlight(const ClientHello& hello, uint16_t group,
                                    const KeyExchange& exchange, const Secret& authKey) {
  State& s = *state_;
  // The server random is a constant 0x5A fill, and the session ID is echoed back.
  Bytes reply =
      serverHello(Bytes(32, 0x5A), hello.sessionId, options_.suite, group, exchange.share, {});
  s.add(reply);
  s.schedule.emplace(s.suite.hash);
  // The handshake secrets come from the transcript through this ServerHello.
  s.schedule->setHandshakeSecrets(exchange.secret.view(), s.hash());
  s.write.emplace(*RecordProtection::create(s.suite, s.schedule->serverHandshake().view()));
  s.read.emplace(*RecordProtection::create(s.suite, s.schedule->clientHandshake().view()));

  auto der = realityCertificate(
      s.signingKey, options_.foreignCertificate ? Secret(Bytes(32, 0x11)).view() : authKey.view());
  if (!der) return base::fail(der.error());
  Bytes entry;
  appendVector(entry, 3, *der);
  appendU16(entry, 0);  // no extensions
  // The leading 0 is an empty certificate request context, followed by the entry list with its
  // three-byte length.
  Bytes certificateBody = {0};
  appendVector(certificateBody, 3, entry);
  std::vector<Bytes> messages = {handshakeMessage(HandshakeType::encryptedExtensions, Bytes{0, 0}),
                                 handshakeMessage(HandshakeType::certificate, certificateBody)};
  s.add(messages[0]);
  s.add(messages[1]);
  Bytes verifyBody;
  appendU16(verifyBody, kSchemeEd25519);
  // The signature covers the transcript through the Certificate message.
  appendVector(verifyBody, 2, ed25519Sign(s.signingKey, serverSignedContent(s.hash())));
  messages.push_back(handshakeMessage(HandshakeType::certificateVerify, verifyBody));
  s.add(messages.back());
  // Finished covers the transcript through CertificateVerify.
  Secret finished = finishedData(s.suite.hash, s.schedule->serverHandshake().view(), s.hash());
  messages.push_back(handshakeMessage(HandshakeType::finished, finished.view()));
  s.add(messages.back());

  Bytes out;
  // The ServerHello and a ChangeCipherSpec go out unprotected, before the sealed messages, all in
  // one write.
  appendPlainRecord(ContentType::handshake, 0x0303, reply, out);
  const uint8_t changeCipherSpec[] = {1};
  appendPlainRecord(ContentType::changeCipherSpec, 0x0303, changeCipherSpec, out);
  // When oneRecordFlight is set, the four messages share one sealed record; otherwise each gets
  // its own. Both shapes are padded by handshakePadding.
  if (options_.oneRecordFlight) {
    Bytes all;
    for (const Bytes& m : messages) all.insert(all.end(), m.begin(), m.end());
    messages = {all};
  }
  for (const Bytes& m : messages) {
    auto sealed = s.write->seal(ContentType::handshake, m, out, options_.handshakePadding);
    if (!sealed) return sealed;
  }
  return connection_->write(out);
}

// The client's Finished under its handshake keys; then both sides move to application keys.
base::Status TestServer::readClientFinished() {
  State& s = *state_;
  // The application secrets are derived from the transcript through the server's Finished. The
  // client's Finished is never added, so expected uses the same hash.
  s.schedule->setApplicationSecrets(s.hash());
  Secret expected = finishedData(s.suite.hash, s.schedule->clientHandshake().view(), s.hash());
  // Read under the client's handshake key, so an alert the client sent after rejecting the flight
  // shows up here.
  auto finished = s.message(true);
  if (!finished) return base::fail(finished.error());
  if (!equalSecret(expected.view(), finished->body)) {
    return base::fail("test server: the client's Finished is wrong");
  }
  s.write.emplace(*RecordProtection::create(s.suite, s.schedule->serverApplication().view()));
  s.read.emplace(*RecordProtection::create(s.suite, s.schedule->clientApplication().view()));
  return {};
}

// Seals with the current write key without sending, so tests can assemble their own wire bytes.
base::Result<Bytes> TestServer::seal(ContentType type, ByteView content, size_t padding) {
  Bytes out;
  if (auto status = state_->write->seal(type, content, out, padding); !status) {
    return base::fail(status.error());
  }
  return out;
}

base::Status TestServer::send(ContentType type, ByteView content, size_t padding) {
  auto record = seal(type, content, padding);
  if (!record) return base::fail(record.error());
  return connection_->write(*record);
}

base::Status TestServer::sendRaw(ByteView bytes) {
  return connection_->write(bytes);
}

// The KeyUpdate is sealed under the old key and the write key is rotated afterwards; askBack sets
// the request-update byte.
base::Status TestServer::sendKeyUpdate(bool askBack) {
  const uint8_t keyUpdate[] = {static_cast<uint8_t>(HandshakeType::keyUpdate), 0, 0, 1,
                               static_cast<uint8_t>(askBack ? 1 : 0)};
  if (auto sent = send(ContentType::handshake, keyUpdate); !sent) return sent;
  return state_->write->update();
}

base::Result<std::optional<TestServer::Received>> TestServer::receive() {
  auto record = state_->reader.next();
  if (!record) return base::fail(record.error());
  // An empty record means the client closed the connection, which is reported as no record rather
  // than as an error.
  if (record->empty()) return std::optional<Received>();
  auto opened = state_->read->open(*record);
  if (!opened) return base::fail(opened.error());
  Received received{opened->type, Bytes(opened->content.begin(), opened->content.end())};
  // The client's records after its KeyUpdate use its new key, so the read key rotates right after
  // opening it.
  if (opened->type == ContentType::handshake &&
      opened->content[0] == static_cast<uint8_t>(HandshakeType::keyUpdate)) {
    if (auto status = state_->read->update(); !status) return base::fail(status.error());
  }
  return std::optional<Received>(std::move(received));
}

}  // namespace proxy::tls13::testing
