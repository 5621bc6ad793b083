/*
 * Runs the client side of a TLS 1.3 handshake over a stream, given a ready-made first hello and a
 * set of client key shares. ClientHandshake::run sends the hello, then pulls records through the
 * RecordReader into the HandshakeAssembler. It takes either a ServerHello or at most one
 * HelloRetryRequest, installs the handshake keys, and checks the server's flight of
 * EncryptedExtensions, Certificate, an Ed25519 CertificateVerify and Finished in that order. It
 * then sends the client Finished. Every step appends whole messages to one transcript, which is
 * hashed on demand. The result carries application-key record protection both ways and the same
 * reader, for the session to continue on.
 */
#include "proxy/tls13_handshake.h"

#include <optional>
#include <string>

#include "proxy/tls13_messages.h"

namespace proxy::tls13 {
namespace {

// Used only for the record carrying the first hello; everything sent later, including alerts, uses
// kRecordVersion.
constexpr uint16_t kInitialRecordVersion = 0x0301;
constexpr uint16_t kRecordVersion = 0x0303;
// Alert descriptions as numbered in RFC 8446 §6, sent inside a fatal alert by sendAlert.
constexpr uint8_t kAlertUnexpectedMessage = 10;
constexpr uint8_t kAlertBadRecordMac = 20;
constexpr uint8_t kAlertIllegalParameter = 47;
constexpr uint8_t kAlertDecodeError = 50;
constexpr uint8_t kAlertDecryptError = 51;
// The single byte 1 is also the only ChangeCipherSpec content that takeRecord drops silently.
constexpr uint8_t kChangeCipherSpec[] = {1};

// One object per handshake. run is its only entry and is called once, since its fields keep the
// transcript, keys and retry state of that one exchange.
class ClientHandshake {
 public:
  ClientHandshake(base::Stream& transport, HandshakeSetup setup)
      : transport_(transport), setup_(std::move(setup)), reader_(transport) {}

  base::Result<Established> run();

 private:
  base::Status sendHello(ByteView hello, uint16_t recordVersion);
  base::Result<HandshakeMessage> readMessage();
  base::Status takeRecord(std::span<uint8_t> record);
  base::Status handleServerHello(const HandshakeMessage& message);
  base::Status retry(const ServerHello& request, ByteView requestMessage);
  base::Status acceptServerHello(const ServerHello& hello, ByteView message);
  base::Status readServerFlight();
  base::Status readCertificate(const HandshakeMessage& message, Bytes& signingKey);
  base::Status checkCertificateVerify(const HandshakeMessage& message, ByteView signingKey);
  base::Status checkFinished(const HandshakeMessage& message);
  base::Status sendFinished();
  void sendAlert(uint8_t alert);
  // Needs suite_, which is set in handleServerHello before any caller reaches this.
  Bytes transcriptHash() const { return digest(suite_->hash, transcript_); }
  void addToTranscript(ByteView message) {
    transcript_.insert(transcript_.end(), message.begin(), message.end());
  }
  // Tells the server why, as a browser would, and gives up.
  std::unexpected<base::Error> fail(base::Error error, uint8_t alert) {
    sendAlert(alert);
    return base::fail(std::move(error));
  }

  base::Stream& transport_;
  HandshakeSetup setup_;
  // Moved into Established at the end, so the session reads on through the same reader after the
  // server's Finished.
  RecordReader reader_;
  HandshakeAssembler assembler_;
  // Kept so that the echo in the ServerHello can be compared byte for byte, length included.
  Bytes sessionId_;
  // Whole handshake messages, headers included, in the order they were sent or received; after a
  // retry it starts with the synthetic message_hash instead of the first hello.
  Bytes transcript_;
  std::optional<Suite> suite_;
  std::optional<KeySchedule> schedule_;
  std::optional<RecordProtection> readProtection_;
  std::optional<RecordProtection> writeProtection_;
  // Set once a HelloRetryRequest is answered. A second one is refused, and the second hello is
  // preceded by ChangeCipherSpec.
  bool retried_ = false;
  // Keeps sendFinished from sending a second ChangeCipherSpec when one already went before the
  // retried hello.
  bool sentChangeCipherSpec_ = false;
};

base::Result<Established> ClientHandshake::run() {
  // Only the session ID is wanted: skip the handshake header, then 34 bytes (two of legacy
  // version, 32 of random), then read the one-byte-length vector.
  ByteReader hello(setup_.hello);
  ByteView header, versionAndRandom, sessionId;
  if (!hello.bytes(kHandshakeHeaderSize, header) || !hello.bytes(34, versionAndRandom) ||
      !hello.vector(1, sessionId)) {
    return base::fail("TLS: неверное приветствие клиента");
  }
  sessionId_.assign(sessionId.begin(), sessionId.end());
  if (auto sent = sendHello(setup_.hello, kInitialRecordVersion); !sent) {
    return base::fail(sent.error());
  }
  // At most two passes: a HelloRetryRequest leaves schedule_ empty and loops once; a second one
  // fails in handleServerHello.
  for (;;) {
    auto message = readMessage();
    if (!message) return base::fail(message.error());
    if (auto status = handleServerHello(*message); !status) return base::fail(status.error());
    if (schedule_) break;  // a ServerHello, not a HelloRetryRequest
  }
  if (auto status = readServerFlight(); !status) return base::fail(status.error());
  if (auto status = sendFinished(); !status) return base::fail(status.error());
  // The server's application secret keys what we read, the client's what we write; both were set
  // at the end of readServerFlight.
  auto read = RecordProtection::create(*suite_, schedule_->serverApplication().view());
  if (!read) return base::fail(read.error());
  auto write = RecordProtection::create(*suite_, schedule_->clientApplication().view());
  if (!write) return base::fail(write.error());
  return Established{std::move(*read), std::move(*write), std::move(reader_)};
}

base::Status ClientHandshake::sendHello(ByteView hello, uint16_t recordVersion) {
  Bytes out;
  // Middlebox compatibility, as Chrome does it: one ChangeCipherSpec before the second flight.
  if (retried_) {
    appendPlainRecord(ContentType::changeCipherSpec, kRecordVersion, kChangeCipherSpec, out);
    sentChangeCipherSpec_ = true;
  }
  appendPlainRecord(ContentType::handshake, recordVersion, hello, out);
  // The hello enters the transcript before the write, so the transcript is the same whether or not
  // the write then fails.
  addToTranscript(hello);
  return transport_.write(out);
}

// The next handshake message: unprotected up to the ServerHello, then under the server's
// handshake keys.
base::Result<HandshakeMessage> ClientHandshake::readMessage() {
  for (;;) {
    auto message = assembler_.next();
    if (!message) return base::fail(message.error());
    if (*message) return **message;
    // Only reached when the assembler holds no complete message; an empty record marks the end of
    // the stream.
    auto record = reader_.next();
    if (!record) return base::fail(record.error());
    if (record->empty()) return base::fail("TLS: сервер закрыл соединение во время рукопожатия");
    if (auto status = takeRecord(*record); !status) return base::fail(status.error());
  }
}

base::Status ClientHandshake::takeRecord(std::span<uint8_t> record) {
  auto type = static_cast<ContentType>(record[0]);
  ByteView content = record.subspan(kRecordHeaderSize);
  // An alert from the server is reported as is, with no alert sent back.
  if (type == ContentType::alert) return base::fail(alertError(content));
  // The server's middlebox-compatibility record; RFC 8446 §5 says to drop it unread.
  if (type == ContentType::changeCipherSpec && content.size() == 1 && content[0] == 1) return {};
  // Before handshake keys exist only plaintext handshake records are accepted; afterwards only
  // sealed application_data records.
  if (!readProtection_) {
    if (type != ContentType::handshake) return base::fail("TLS: сервер ответил не приветствием");
    assembler_.add(content);
    return {};
  }
  if (type != ContentType::applicationData) {
    return fail(base::Error("TLS: незашифрованная запись после ServerHello"),
                kAlertUnexpectedMessage);
  }
  auto opened = readProtection_->open(record);
  if (!opened) return fail(opened.error(), kAlertBadRecordMac);
  if (opened->type == ContentType::alert) return base::fail(alertError(opened->content));
  // After opening, only non-empty handshake content may appear during the handshake.
  if (opened->type != ContentType::handshake || opened->content.empty()) {
    return fail(base::Error("TLS: неожиданная запись во время рукопожатия"),
                kAlertUnexpectedMessage);
  }
  assembler_.add(opened->content);
  return {};
}

base::Status ClientHandshake::handleServerHello(const HandshakeMessage& message) {
  if (message.type != HandshakeType::serverHello) {
    return fail(base::Error("TLS: сервер ответил не приветствием"), kAlertUnexpectedMessage);
  }
  auto hello = parseServerHello(message.body);
  if (!hello) return fail(hello.error(), kAlertDecodeError);
  if (hello->version != kTls13) return base::fail("TLS: сервер ответил не по TLS 1.3");
  auto suite = findSuite(hello->suite);
  // The four-iterator std::equal also compares lengths, so an echo of a different size fails like
  // one with different bytes.
  bool sameSession = std::equal(hello->sessionId.begin(), hello->sessionId.end(),
                                sessionId_.begin(), sessionId_.end());
  // After a HelloRetryRequest, the ServerHello must keep the suite the request chose.
  if (!suite || !sameSession || (suite_ && suite_->id != suite->id)) {
    return fail(base::Error("TLS: сервер выбрал то, чего клиент не предлагал"),
                kAlertIllegalParameter);
  }
  suite_ = suite;
  // Handshake messages may not span a change of keys: the ServerHello ends its record.
  if (!assembler_.empty()) {
    return fail(base::Error("TLS: лишние данные после ServerHello"), kAlertUnexpectedMessage);
  }
  // message.whole includes the handshake header, as the transcript requires.
  if (!hello->retryRequest) return acceptServerHello(*hello, message.whole);
  if (retried_) return fail(base::Error("TLS: второй HelloRetryRequest"), kAlertUnexpectedMessage);
  return retry(*hello, message.whole);
}

// RFC 8446 §4.1.4: the transcript restarts from the first hello's hash, then a second hello goes
// out with the one share the server asked for.
base::Status ClientHandshake::retry(const ServerHello& request, ByteView requestMessage) {
  // A group of 0 is taken as no group named, leaving nothing to build a share for.
  if (request.group == 0) {
    return fail(base::Error("TLS: HelloRetryRequest без группы"), kAlertIllegalParameter);
  }
  // Only a group for which the client shares can produce a key is accepted; any other is
  // illegal_parameter.
  auto share = setup_.shares->retryShare(request.group);
  if (!share) return fail(share.error(), kAlertIllegalParameter);
  // The hash uses the suite the request just chose. The transcript becomes type, two zero length
  // bytes and the hash length (32 for SHA-256, 48 for SHA-384) followed by that hash, then the
  // request itself.
  Bytes firstHash = transcriptHash();
  transcript_ = {static_cast<uint8_t>(HandshakeType::messageHash), 0, 0,
                 static_cast<uint8_t>(firstHash.size())};
  addToTranscript(firstHash);
  addToTranscript(requestMessage);
  retried_ = true;
  // The caller builds the second hello from the chosen share and any cookie; sendHello appends it
  // to the transcript.
  Bytes second = setup_.retryHello(*share, request.cookie);
  return sendHello(second, kRecordVersion);
}

base::Status ClientHandshake::acceptServerHello(const ServerHello& hello, ByteView message) {
  auto shared = setup_.shares->agree(hello.group, hello.keyShare);
  if (!shared) return fail(shared.error(), kAlertIllegalParameter);
  // Added before hashing, so the handshake secrets cover ClientHello through ServerHello.
  addToTranscript(message);
  schedule_.emplace(suite_->hash);
  schedule_->setHandshakeSecrets(shared->view(), transcriptHash());
  auto read = RecordProtection::create(*suite_, schedule_->serverHandshake().view());
  if (!read) return base::fail(read.error());
  auto write = RecordProtection::create(*suite_, schedule_->clientHandshake().view());
  if (!write) return base::fail(write.error());
  // From here on takeRecord demands sealed records and sendAlert seals its alerts.
  readProtection_.emplace(std::move(*read));
  writeProtection_.emplace(std::move(*write));
  return {};
}

// EncryptedExtensions, Certificate, CertificateVerify, Finished, in this order.
base::Status ClientHandshake::readServerFlight() {
  // Filled by the Certificate step and used by the CertificateVerify step that follows it.
  Bytes signingKey;
  for (HandshakeType expected : {HandshakeType::encryptedExtensions, HandshakeType::certificate,
                                 HandshakeType::certificateVerify, HandshakeType::finished}) {
    auto message = readMessage();
    if (!message) return base::fail(message.error());
    // Checked before the order, so a request for a client certificate gets its own error rather
    // than an out-of-order one.
    if (message->type == HandshakeType::certificateRequest) {
      return fail(base::Error("TLS: сервер требует сертификат клиента"), kAlertUnexpectedMessage);
    }
    if (message->type != expected) {
      return fail(base::Error("TLS: сообщения сервера не в том порядке"), kAlertUnexpectedMessage);
    }
    base::Status status;
    switch (expected) {
      case HandshakeType::encryptedExtensions:
        status = parseEncryptedExtensions(message->body);
        if (!status) return fail(status.error(), kAlertDecodeError);
        break;
      case HandshakeType::certificate:
        status = readCertificate(*message, signingKey);
        break;
      case HandshakeType::certificateVerify:
        status = checkCertificateVerify(*message, signingKey);
        break;
      default:
        status = checkFinished(*message);
        break;
    }
    // The helpers have already sent their alert; the status is passed on unchanged.
    if (!status) return status;
    // Appended only after checking, because CertificateVerify signs the transcript up to
    // Certificate and Finished covers it up to CertificateVerify.
    addToTranscript(message->whole);
  }
  // The application keys start with the next record: nothing of the flight may be left over.
  if (!assembler_.empty()) {
    return fail(base::Error("TLS: лишние данные после Finished сервера"), kAlertUnexpectedMessage);
  }
  // The hash now runs through the server's Finished. The client Finished is never appended, as
  // nothing derived later uses it.
  schedule_->setApplicationSecrets(transcriptHash());
  return {};
}

base::Status ClientHandshake::readCertificate(const HandshakeMessage& message, Bytes& signingKey) {
  auto leaf = parseCertificate(message.body);
  if (!leaf) return fail(leaf.error(), kAlertDecodeError);
  auto key = setup_.checkCertificate(*leaf);
  // A leaf the caller's check rejects earns bad_certificate; the check's result is the key used to
  // verify the signature.
  if (!key) return fail(key.error(), kAlertBadCertificate);
  signingKey = std::move(*key);
  return {};
}

base::Status ClientHandshake::checkCertificateVerify(const HandshakeMessage& message,
                                                     ByteView signingKey) {
  auto verify = parseCertificateVerify(message.body);
  if (!verify) return fail(verify.error(), kAlertDecodeError);
  if (verify->scheme != kSchemeEd25519) {
    return fail(base::Error("TLS: подпись сервера не Ed25519"), kAlertIllegalParameter);
  }
  // The signature covers serverSignedContent built from the transcript hash through Certificate.
  if (!ed25519Verify(signingKey, serverSignedContent(transcriptHash()), verify->signature)) {
    return fail(base::Error("TLS: подпись рукопожатия сервера неверна"), kAlertDecryptError);
  }
  return {};
}

base::Status ClientHandshake::checkFinished(const HandshakeMessage& message) {
  // Keyed by the server handshake secret over the hash through CertificateVerify. equalSecret
  // returns false on a length mismatch, so a short or long body also fails.
  Secret expected =
      finishedData(suite_->hash, schedule_->serverHandshake().view(), transcriptHash());
  if (!equalSecret(expected.view(), message.body)) {
    return fail(base::Error("TLS: Finished сервера неверен"), kAlertDecryptError);
  }
  return {};
}

// Our ChangeCipherSpec (unless one went before a second hello) and Finished, in one write.
base::Status ClientHandshake::sendFinished() {
  Secret verifyData =
      finishedData(suite_->hash, schedule_->clientHandshake().view(), transcriptHash());
  // A one-byte length field suffices because the verify data is one hash long, 32 or 48 bytes; the
  // two upper length bytes stay zero.
  Bytes finished = {static_cast<uint8_t>(HandshakeType::finished), 0, 0,
                    static_cast<uint8_t>(verifyData.size())};
  finished.insert(finished.end(), verifyData.data(), verifyData.data() + verifyData.size());
  Bytes out;
  // The ChangeCipherSpec goes out unprotected in front of the Finished sealed under the client
  // handshake key.
  if (!sentChangeCipherSpec_) {
    appendPlainRecord(ContentType::changeCipherSpec, kRecordVersion, kChangeCipherSpec, out);
  }
  if (auto status = writeProtection_->seal(ContentType::handshake, finished, out); !status) {
    return status;
  }
  return transport_.write(out);
}

// Best effort: the handshake is failing anyway, so a write error changes nothing.
void ClientHandshake::sendAlert(uint8_t alert) {
  const uint8_t content[] = {2, alert};  // fatal
  Bytes out;
  // Sealed once handshake keys exist, plain before. If sealing fails, nothing is sent.
  if (writeProtection_) {
    if (!writeProtection_->seal(ContentType::alert, content, out)) return;
  } else {
    appendPlainRecord(ContentType::alert, kRecordVersion, content, out);
  }
  (void)transport_.write(out);
}

}  // namespace

// A fresh ClientHandshake for each call; its state is gone when run returns.
base::Result<Established> clientHandshake(base::Stream& transport, HandshakeSetup setup) {
  return ClientHandshake(transport, std::move(setup)).run();
}

}  // namespace proxy::tls13
