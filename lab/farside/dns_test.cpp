/*
 * Tests dnsAnswer against hand-built queries: a helper encodes a name into DNS labels behind a
 * fixed twelve-byte header, and the cases check a known A name asked in mixed case, the empty
 * answers for another type and an unknown name, and that responses and malformed packets get
 * nothing.
 */
#include "lab/farside/dns.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

// A query for `name` of `type` with id 0x1234 and recursion desired.
std::vector<uint8_t> query(const std::string& name, uint16_t type) {
  // Id 0x1234, flags byte 0x01 for recursion desired, question count 1 and all other counts 0.
  std::vector<uint8_t> q{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  // Each pass writes one label, so "page.lab.test" becomes 4 page, 3 lab, 4 test; the loop ends
  // once start passes the end after the last label.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start),
             name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  // Type in network order, then class 1 (IN).
  q.insert(q.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
  return q;
}

const Names kNames{{"page.lab.test", {10, 77, 0, 1}}};

TEST(FarsideDns, AnswersAKnownNameInAnyCaseWithItsAddress) {
  auto q = query("Page.LAB.test", 1);
  auto a = dnsAnswer(q, kNames);
  ASSERT_TRUE(a);
  // The answer record adds 16 bytes: 2 for the name pointer, 2 type, 2 class, 4 TTL, 2 length and
  // 4 address.
  ASSERT_EQ(a->size(), q.size() + 16);
  EXPECT_EQ((*a)[0], 0x12);
  EXPECT_EQ((*a)[1], 0x34);
  EXPECT_EQ((*a)[2], 0x85);  // response, authoritative, recursion desired copied
  EXPECT_EQ((*a)[3] & 0x0f, 0);
  EXPECT_EQ((*a)[7], 1);
  EXPECT_EQ(std::vector<uint8_t>(a->end() - 4, a->end()), (std::vector<uint8_t>{10, 77, 0, 1}));
}

TEST(FarsideDns, OtherTypesGetNoAnswerAndUnknownNamesNoSuchName) {
  auto aaaa = dnsAnswer(query("page.lab.test", 28), kNames);
  ASSERT_TRUE(aaaa);
  EXPECT_EQ((*aaaa)[3] & 0x0f, 0);
  EXPECT_EQ((*aaaa)[7], 0);
  auto unknown = dnsAnswer(query("other.lab.test", 1), kNames);
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)[3] & 0x0f, 3);
  EXPECT_EQ((*unknown)[7], 0);
}

TEST(FarsideDns, WhatIsNoQueryGetsNothing) {
  auto q = query("page.lab.test", 1);
  auto response = q;
  response[2] |= 0x80;
  // Dropping the last 3 bytes leaves type and class incomplete; keeping 14 bytes keeps the header,
  // the length 4 and just one letter of the first label.
  auto truncated = std::vector<uint8_t>(q.begin(), q.end() - 3);
  auto labelPastTheEnd = std::vector<uint8_t>(q.begin(), q.begin() + 14);
  for (const auto& bad : {response, truncated, labelPastTheEnd, std::vector<uint8_t>(5)})
    EXPECT_FALSE(dnsAnswer(bad, kNames));
}

}  // namespace
}  // namespace lab
