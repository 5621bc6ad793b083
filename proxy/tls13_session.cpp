/*
 * Turns a finished TLS 1.3 handshake into a byte stream: the reader side pulls records through
 * readRecord until there is plaintext or a close_notify, and the writer side seals data into
 * records and writes them in batches. readRecord opens each record and sends its inner content to
 * one of three places: application data goes into plaintext_, handshake messages go to
 * handlePostHandshake, and alerts end the stream. handlePostHandshake may rotate the read key and
 * set keyUpdateAsked_, the only state the two sides share. The next write answers that request
 * before sending its data. detachReader hands back the unread plaintext and the buffered
 * ciphertext, and after it every read fails.
 */
#include "proxy/tls13_session.h"

#include <algorithm>
#include <cstring>

#include "proxy/tls13_messages.h"

namespace proxy::tls13 {
namespace {

// Records sealed before one write to the connection: large writes, bounded memory.
constexpr size_t kRecordsPerWrite = 4;

}  // namespace

Session::Session(std::unique_ptr<base::Stream> transport, Established established)
    : transport_(std::move(transport)),
      reader_(std::move(established.reader)),
      readProtection_(std::move(established.read)),
      writeProtection_(std::move(established.write)) {}

base::Result<size_t> Session::read(std::span<uint8_t> buf) {
  // Once detachReader has taken the buffered bytes, the record stream can no longer be parsed, so
  // every read fails.
  if (detached_) return base::fail("TLS: чтение уже идёт мимо записей");
  // A record can leave no plaintext (an empty record, a ticket or a KeyUpdate), so reading
  // continues until plaintext_ fills or a close_notify ends the stream.
  while (plaintext_.empty() && !readEnded_) {
    if (auto status = readRecord(); !status) return base::fail(status.error());
  }
  // plaintext_ points into the reader's current record, and the loop above reads a new record only
  // when it is empty, so unread bytes are never overwritten.
  size_t count = std::min(buf.size(), plaintext_.size());
  // After a close_notify with nothing before it there may be no plaintext buffer at all.
  if (count == 0) return 0;
  std::memcpy(buf.data(), plaintext_.data(), count);
  // For example, 100 pending bytes and a 16-byte buffer return 16 and leave 84 for the next call,
  // which reads no record.
  plaintext_ = plaintext_.subspan(count);
  return count;
}

base::Status Session::readRecord() {
  auto record = reader_.next();
  if (!record) return base::fail(record.error());
  // The reader reports the end of the connection as an empty record.
  if (record->empty()) return base::fail("TLS: соединение закрыто без close_notify");
  auto type = static_cast<ContentType>((*record)[0]);
  // An alert with a plain outer type is turned into an error without any decryption.
  if (type == ContentType::alert) return base::fail(alertError(record->subspan(kRecordHeaderSize)));
  // After the handshake every protected record carries the outer type applicationData, so any
  // other outer type is refused.
  if (type != ContentType::applicationData) return base::fail("TLS: незашифрованная запись");
  auto opened = readProtection_.open(*record);
  if (!opened) return base::fail(opened.error());
  switch (opened->type) {
    case ContentType::applicationData:
      // Empty ones come from servers that imitate a site's tickets: nothing to hand on.
      plaintext_ = opened->content;
      return {};
    case ContentType::handshake:
      return handlePostHandshake(opened->content);
    case ContentType::alert:
      // Only a two-byte alert whose second byte is close_notify ends the stream cleanly; its level
      // byte is not checked.
      if (opened->content.size() == 2 && opened->content[1] == kAlertCloseNotify) {
        readEnded_ = true;
        return {};
      }
      return base::fail(alertError(opened->content));
    default:
      return base::fail("TLS: запись неизвестного типа");
  }
}

base::Status Session::handlePostHandshake(ByteView fragment) {
  // A handshake message may span records, so the fragment is appended and every message that is
  // already complete is handled.
  postHandshake_.add(fragment);
  for (;;) {
    auto message = postHandshake_.next();
    if (!message) return base::fail(message.error());
    // Only part of a message has arrived; it stays in the assembler until the next record.
    if (!*message) return {};
    switch ((*message)->type) {
      case HandshakeType::newSessionTicket:
        break;  // this client never resumes
      case HandshakeType::keyUpdate: {
        auto asked = parseKeyUpdate((*message)->body);
        if (!asked) return base::fail(asked.error());
        // The new key starts with the next record, so nothing may follow in this one.
        if (!postHandshake_.empty())
          return base::fail("TLS: данные после KeyUpdate в той же записи");
        if (*asked) keyUpdateAsked_ = true;
        return readProtection_.update();
      }
      default:
        return base::fail("TLS: неожиданное сообщение рукопожатия после его конца");
    }
  }
}

base::Status Session::write(std::span<const uint8_t> data) {
  if (writeShut_) return base::fail("TLS: запись уже закрыта");
  out_.clear();
  // exchange(false) both reads and clears the flag, so a single request is answered by exactly one
  // write.
  if (keyUpdateAsked_.exchange(false)) {
    if (auto status = answerKeyUpdate(out_); !status) return status;
  }
  // With no data, out_ may still hold a KeyUpdate answer, and one write sends it. For example, if
  // records are 16 KiB, 100 KiB of data becomes seven records, written as four and then three.
  while (!data.empty() || !out_.empty()) {
    for (size_t i = 0; i < kRecordsPerWrite && !data.empty(); ++i) {
      size_t count = std::min(data.size(), kMaxPlaintext);
      if (auto status =
              writeProtection_.seal(ContentType::applicationData, data.first(count), out_);
          !status) {
        return status;
      }
      data = data.subspan(count);
    }
    if (auto status = transport_->write(out_); !status) return status;
    out_.clear();
  }
  return {};
}

// Our KeyUpdate goes out under the old key; what follows uses the new one.
base::Status Session::answerKeyUpdate(Bytes& out) {
  // The handshake header carries the keyUpdate type and a three-byte length of 1, then a body byte
  // of 0. That byte does not ask the server for an update in return, so the two sides do not keep
  // triggering each other.
  const uint8_t keyUpdate[] = {static_cast<uint8_t>(HandshakeType::keyUpdate), 0, 0, 1, 0};
  if (auto status = writeProtection_.seal(ContentType::handshake, keyUpdate, out); !status) {
    return status;
  }
  return writeProtection_.update();
}

void Session::shutdownWrite() {
  if (writeShut_) return;
  writeShut_ = true;
  const uint8_t closeNotify[] = {1, kAlertCloseNotify};  // warning level, as is customary
  out_.clear();
  // Any failure to seal or write the alert is ignored; the half-close below happens either way.
  if (writeProtection_.seal(ContentType::alert, closeNotify, out_)) (void)transport_->write(out_);
  transport_->shutdownWrite();
}

void Session::close() {
  transport_->close();
}

std::vector<uint8_t> Session::detachReader() {
  // The order is unread plaintext first, then the bytes the reader had fetched but not yet
  // decrypted.
  std::vector<uint8_t> rest(plaintext_.begin(), plaintext_.end());
  plaintext_ = {};
  Bytes readAhead = reader_.takeReadAhead();
  rest.insert(rest.end(), readAhead.begin(), readAhead.end());
  detached_ = true;
  return rest;
}

}  // namespace proxy::tls13
