/*
 * Frames and protects TLS 1.3 records. RecordReader reads from the connection into one buffer and
 * hands out each whole record in place. RecordProtection::open decrypts such a record inside that
 * same buffer, and seal appends a protected record to an output buffer. Each RecordProtection has
 * its own sequence number, which goes into the nonce and advances only after a successful seal or
 * open. update replaces the whole object with one under the next traffic secret.
 */
#include "proxy/tls13_record.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace proxy::tls13 {
namespace {

constexpr uint16_t kRecordVersion = 0x0303;
// Large enough for a few records per read from the connection: fewer system calls.
constexpr size_t kReadChunk = 4 * (kRecordHeaderSize + kMaxCiphertext);

void appendHeader(ContentType type, uint16_t version, size_t length, Bytes& out) {
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
}

}  // namespace

base::Error alertError(ByteView alert) {
  if (alert.size() != 2) return base::Error("TLS: сервер прислал неверное предупреждение");
  // alert[1] is the description byte; the level byte is not reported.
  return base::Error("TLS: сервер прервал соединение, предупреждение " + std::to_string(alert[1]));
}

void appendPlainRecord(ContentType type, uint16_t version, ByteView content, Bytes& out) {
  appendHeader(type, version, content.size(), out);
  out.insert(out.end(), content.begin(), content.end());
}

base::Result<RecordProtection> RecordProtection::create(const Suite& suite,
                                                        ByteView trafficSecret) {
  TrafficKeys keys = trafficKeys(suite, trafficSecret);
  auto aead = Aead::create(suite.aead, keys.key.view());
  if (!aead) return base::fail(aead.error());
  return RecordProtection(suite, Secret(trafficSecret), std::move(keys.iv), std::move(*aead));
}

std::array<uint8_t, kAeadNonceSize> RecordProtection::nonce() const {
  std::array<uint8_t, kAeadNonceSize> nonce;
  std::memcpy(nonce.data(), iv_.data(), nonce.size());
  // The 64-bit sequence number is XORed big-endian into the last eight bytes of the IV. Sequence 1
  // flips only the lowest bit of the IV's last byte.
  for (int i = 0; i < 8; ++i) {
    nonce[kAeadNonceSize - 1 - i] ^= static_cast<uint8_t>(sequence_ >> (8 * i));
  }
  return nonce;
}

base::Status RecordProtection::seal(ContentType type, ByteView content, Bytes& out,
                                    size_t padding) {
  if (content.size() + padding > kMaxPlaintext) return base::fail("TLS: запись длиннее 16 КиБ");
  size_t start = out.size();
  // The inner plaintext is the content, one type byte and the padding, and the body adds the tag.
  // For 100 bytes of content and no padding this gives 101 inner bytes, a 117-byte body and a
  // 122-byte record.
  size_t innerSize = content.size() + 1 + padding;
  size_t bodySize = innerSize + kAeadTagSize;
  // The outer type is always application data with version 0x0303. The header is written before
  // sealing because it serves as the AEAD's additional data.
  appendHeader(ContentType::applicationData, kRecordVersion, bodySize, out);
  out.insert(out.end(), content.begin(), content.end());
  out.push_back(static_cast<uint8_t>(type));
  out.resize(out.size() + padding + kAeadTagSize);
  std::span<uint8_t> record(out.data() + start, kRecordHeaderSize + bodySize);
  auto status =
      aead_.seal(nonce(), record.first(kRecordHeaderSize),
                 record.subspan(kRecordHeaderSize, innerSize), record.last<kAeadTagSize>());
  if (!status) return status;
  ++sequence_;
  return {};
}

base::Result<RecordProtection::Opened> RecordProtection::open(std::span<uint8_t> record) {
  if (record.size() < kRecordHeaderSize + 1 + kAeadTagSize) {
    return base::fail("TLS: защищённая запись короче метки");
  }
  std::span<uint8_t> text =
      record.subspan(kRecordHeaderSize, record.size() - kRecordHeaderSize - kAeadTagSize);
  auto status = aead_.open(nonce(), record.first(kRecordHeaderSize), text,
                           std::span<const uint8_t, kAeadTagSize>(record.last<kAeadTagSize>()));
  if (!status) return base::fail(status.error());
  // The sequence number advances only when the tag verifies, so a rejected record does not shift
  // the nonces of later ones.
  ++sequence_;
  // The inner type is the last non-zero byte; the zeros after it are the sender's padding.
  size_t typeAt = text.size();
  while (typeAt > 0 && text[typeAt - 1] == 0) --typeAt;
  if (typeAt == 0) return base::fail("TLS: в записи нет типа содержимого");
  // Padding can make the body longer than the content, so the limit is checked again on what
  // remains after stripping it.
  if (typeAt - 1 > kMaxPlaintext) return base::fail("TLS: запись длиннее 16 КиБ");
  return Opened{static_cast<ContentType>(text[typeAt - 1]), text.first(typeAt - 1)};
}

base::Status RecordProtection::update() {
  auto next = create(suite_, nextTrafficSecret(suite_.hash, secret_.view()).view());
  if (!next) return base::fail(next.error());
  *this = std::move(*next);
  return {};
}

base::Result<std::span<uint8_t>> RecordReader::next() {
  consume();
  if (auto status = fill(kRecordHeaderSize); !status) return base::fail(status.error());
  // fill returns without error at the connection's end, so the buffered count decides the case. No
  // bytes means a clean end between records, and one to four bytes means the connection was cut
  // inside a header.
  if (end_ == start_) return std::span<uint8_t>();
  if (end_ - start_ < kRecordHeaderSize)
    return base::fail("TLS: соединение оборвалось посреди записи");
  const uint8_t* header = buffer_.data() + start_;
  size_t length = (size_t{header[3]} << 8) | header[4];
  if (length > kMaxCiphertext) return base::fail("TLS: запись длиннее допустимого");
  if (auto status = fill(kRecordHeaderSize + length); !status) return base::fail(status.error());
  if (end_ - start_ < kRecordHeaderSize + length) {
    return base::fail("TLS: соединение оборвалось посреди записи");
  }
  current_ = kRecordHeaderSize + length;
  return std::span<uint8_t>(buffer_.data() + start_, current_);
}

void RecordReader::consume() {
  start_ += current_;
  current_ = 0;
  if (start_ == end_) start_ = end_ = 0;
}

Bytes RecordReader::takeReadAhead() {
  consume();
  Bytes rest(buffer_.begin() + static_cast<ptrdiff_t>(start_),
             buffer_.begin() + static_cast<ptrdiff_t>(end_));
  start_ = end_ = 0;
  return rest;
}

// Reads until `wanted` bytes from start_ are buffered or the connection ends.
base::Status RecordReader::fill(size_t wanted) {
  if (end_ - start_ >= wanted) return {};
  if (start_ > 0) {
    // This moves the unread bytes to the front, so the whole record is contiguous from start_ = 0.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() < std::max(wanted, kReadChunk)) buffer_.resize(std::max(wanted, kReadChunk));
  while (end_ < wanted) {
    auto got = transport_->read(std::span<uint8_t>(buffer_).subspan(end_));
    if (!got) return base::fail(got.error());
    // A zero-byte read is the connection's end. fill still returns success and leaves it to the
    // caller to check how much arrived.
    if (*got == 0) return {};
    end_ += *got;
  }
  return {};
}

}  // namespace proxy::tls13
