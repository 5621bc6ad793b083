/*
 * Builds the name server's reply to one raw DNS query datagram. It checks the header, reads the
 * single question's name into lower-case dotted form and looks it up in the map. It then copies
 * the header and question into a reply with response flags, plus one answer record only for an A
 * question of class IN on a known name.
 */
#include "lab/farside/dns.h"

#include <cctype>

namespace lab {
namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;

uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

std::optional<std::vector<uint8_t>> dnsAnswer(std::span<const uint8_t> query, const Names& names) {
  if (query.size() < 12) return std::nullopt;
  // Bit 0x80 of byte 2 is the QR flag, and a packet with it set is a response, which gets nothing;
  // bytes 4-5 hold the question count.
  bool isResponse = query[2] & 0x80;
  if (isResponse || be16(query, 4) != 1) return std::nullopt;  // exactly one question
  // The question's name: plain labels, as a query writes it.
  std::string name;
  size_t at = 12;
  while (true) {
    if (at >= query.size()) return std::nullopt;
    uint8_t len = query[at++];
    if (len == 0) break;
    // Lengths above 63, such as compression pointers, are refused, as is a label running past the
    // end.
    if (len > 63 || at + len > query.size()) return std::nullopt;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < len; ++i)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + i])));
    at += len;
  }
  if (at + 4 > query.size()) return std::nullopt;
  uint16_t type = be16(query, at);
  uint16_t klass = be16(query, at + 2);
  size_t questionEnd = at + 4;

  auto known = names.find(name);
  bool answer = known != names.end() && type == kTypeA && klass == kClassIn;
  // The reply starts as the query through the question, so the id in bytes 0-1 and the question
  // are echoed unchanged.
  std::vector<uint8_t> out(query.begin(), query.begin() + static_cast<long>(questionEnd));
  uint8_t rd = query[2] & 0x01;
  out[2] = static_cast<uint8_t>(0x80 | 0x04 | rd);                       // response, authoritative
  // RCODE 3 (NXDOMAIN) is set only for unknown names; a known name asked for another type or class
  // gets RCODE 0 and zero answers.
  out[3] = static_cast<uint8_t>(0x80 | (known == names.end() ? 3 : 0));  // RA; NXDOMAIN
  out[6] = 0;
  out[7] = answer ? 1 : 0;
  for (size_t i = 8; i < 12; ++i) out[i] = 0;  // no authority or additional records
  if (answer) {
    // 0xc00c is a compression pointer to offset 12, where the question's name starts.
    put16(out, 0xc00c);  // the question's name
    put16(out, kTypeA);
    put16(out, kClassIn);
    put16(out, 0);
    put16(out, 60);  // TTL
    put16(out, 4);
    out.insert(out.end(), known->second.begin(), known->second.end());
  }
  return out;
}

}  // namespace lab
