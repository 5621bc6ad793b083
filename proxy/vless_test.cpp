/*
 * Tests the VLESS pieces against fixed bytes: user id parsing, request layouts, address round
 * trips and the response reader at every cut point. It also drives VlessStream, HeaderDeadline and
 * openTcp over an in-memory pipe on which the test plays the server.
 */
#include <gtest/gtest.h>

#include <thread>

#include "proxy/fake_stream.h"
#include "proxy/test_bytes.h"
#include "proxy/vless.h"
#include "proxy/vless_address.h"
#include "proxy/vless_deadline.h"
#include "proxy/vless_header.h"
#include "proxy/vless_stream.h"

namespace proxy {
namespace {

using testing::bytes;
using testing::concat;
using testing::hex;

using testing::kUserHex;
// The same layout requestHeader writes for Flow::vision: 0x12 = 18 as the addons length, the field
// byte 0x0A, the length 0x10 = 16, then 16 bytes.
constexpr const char* kVisionAddons = "12 0A10 78746c732d727072782d766973696f6e";

UserId user() {
  auto id = parseUserId("2b1e6f6c-7a3c-4f3e-9a1d-0d3f5c8e9b10");
  EXPECT_TRUE(id);
  return *id;
}

Destination at(const char* text) {
  auto d = parseDestination(text);
  EXPECT_TRUE(d) << text;
  return *d;
}

TEST(VlessUserId, ReadsUuidTextAndNamesOtherTextByVersion5) {
  struct Case {
    std::string text;
    const char* want;
  };
  // The third case places dashes unevenly, even before the first group; it still parses because a
  // dash is only optional before each group.
  const Case cases[] = {
      {"2b1e6f6c-7a3c-4f3e-9a1d-0d3f5c8e9b10", kUserHex},
      {"2B1E6F6C7A3C4F3E9A1D0D3F5C8E9B10", kUserHex},
      {"-2b1e6f6c7a3c-4f3e-9a1d0d3f5c8e9b10", kUserHex},
      {"example", "feb54431301b52bba6dde1e93e81bb9e"},
      {std::string(30, 'x'), nullptr},  // still a name: only its form is checked below
  };
  for (const auto& c : cases) {
    auto id = parseUserId(c.text);
    ASSERT_TRUE(id) << c.text;
    if (c.want) {
      EXPECT_EQ(hex(*id), c.want) << c.text;
    }
  }
  // Each fails by a different branch: empty and 31 characters fail the name rule, 37 is too long,
  // "xx" is not hex, 31 hex digits fall to the name rule and are too long, and 36 hex digits leave
  // 4 over.
  for (std::string bad : {std::string(), std::string(31, 'x'), std::string(37, 'a'),
                          std::string("2b1e6f6c-7a3c-4f3e-9a1d-0d3f5c8e9bxx"),
                          std::string("2b1e6f6c7a3c4f3e9a1d0d3f5c8e9b1"), std::string(36, 'a')}) {
    auto id = parseUserId(bad);
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().text(), "неверный идентификатор пользователя VLESS");
  }
}

TEST(VlessRequest, MatchesTheWorkedRequests) {
  struct Case {
    Flow flow;
    Command command;
    const char* destination;
    std::string want;  // after the version and the user id
  };
  // After the addons come the command, the port and then the address type and bytes: 443 is 01BB,
  // 80 is 0050 with type 01 and four bytes, and IPv6 is type 03. The domain is type 02 with a
  // length byte. Mux stops at "00 03".
  const Case cases[] = {
      {Flow::vision, Command::tcp, "tcp:a.io:443",
       std::string(kVisionAddons) + "01 01BB 02 04 612e696f"},
      {Flow::none, Command::tcp, "tcp:10.1.2.3:80", "00 01 0050 01 0A010203"},
      {Flow::none, Command::tcp, "tcp:[2001:db8::1]:8080",
       "00 01 1F90 03 20010DB8000000000000000000000001"},
      {Flow::none, Command::udp, "udp:127.0.0.1:53", "00 02 0035 01 7F000001"},
      {Flow::none, Command::mux, "udp:127.0.0.1:53", "00 03"},
  };
  for (const auto& c : cases) {
    auto header = requestHeader(user(), c.flow, c.command, at(c.destination));
    ASSERT_TRUE(header) << c.destination;
    EXPECT_EQ(hex(*header), hex(bytes(std::string("00") + kUserHex + c.want))) << c.destination;
  }
  // A 256-byte host is expected to be refused by appendAddress, whose domain length is the single
  // byte seen as 04 above.
  auto tooLong =
      requestHeader(user(), Flow::none, Command::tcp, {Network::tcp, std::string(256, 'a'), 80});
  EXPECT_FALSE(tooLong);
}

TEST(VlessAddress, ReadsWhatItWritesAndRefusesTruncatedOrUnknownForms) {
  for (const char* host : {"1.2.3.4", "2001:db8::1", "a.io"}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(appendAddress(out, host, 443));
    // readAddress must report a size that excludes this byte, as the check below shows.
    out.push_back(0xee);  // what follows is not taken
    auto read = readAddress(out);
    ASSERT_TRUE(read) << host;
    EXPECT_EQ(read->host, host);
    EXPECT_EQ(read->port, 443);
    EXPECT_EQ(read->size, out.size() - 1);
    // Every strict prefix of the encoding must fail, so no truncated address is ever taken.
    for (size_t cut = 0; cut + 1 < out.size(); ++cut)
      EXPECT_FALSE(readAddress(std::span(out).first(cut))) << host << " cut at " << cut;
  }
  // Type 4 is unknown; the next line shows a domain of length 0 is refused as well.
  EXPECT_EQ(readAddress(bytes("0035 04 00000000")).error().text(), "неизвестный тип адреса: 4");
  EXPECT_FALSE(readAddress(bytes("0035 02 00")));
}

TEST(VlessResponse, IsTakenOffAcrossReadsAndAVersionOtherThanOursFails) {
  // The header is version 0, addons length 3 and three addons bytes, 5 bytes in all, and "4142" is
  // data. Every split must sum to 5 used bytes.
  const auto response = bytes("00 03 aabbcc 4142");
  for (size_t cut = 0; cut <= response.size(); ++cut) {
    ResponseReader reader;
    auto first = reader.feed(std::span(response).first(cut));
    ASSERT_TRUE(first);
    size_t used = *first;
    // A cut of 5 or more finishes in the first feed, which then uses exactly 5.
    if (!reader.done()) {
      auto second = reader.feed(std::span(response).subspan(cut));
      ASSERT_TRUE(second);
      used = cut + *second;
    }
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(used, 5u) << "cut at " << cut;
  }
  ResponseReader reader;
  auto bad = reader.feed(bytes("01 00"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "неожиданная версия ответа VLESS: 1");
}

// A TCP flow without a flow setting, with the test as the server on the other end of a pipe.
struct PlainFlow : ::testing::Test {
  void SetUp() override {
    auto [client, server] = testing::memoryPipe();
    this->server = std::move(server);
    // Flow::none keeps the plain VlessStream path, so the header bytes below are exact.
    auto opened = openTcp(std::move(client), user(), Flow::none, at("tcp:10.1.2.3:80"));
    ASSERT_TRUE(opened);
    flow = std::move(*opened);
  }
  std::vector<uint8_t> header() const {
    return bytes(std::string("00") + kUserHex + "00 01 0050 01 0A010203");
  }
  std::unique_ptr<base::Stream> server, flow;
};

TEST_F(PlainFlow, TheRequestGoesWithTheFirstDataAndTheResponseIsTakenOff) {
  // Only the first write carries the header; the second goes as is, so the server reads the header
  // and then "GET/".
  ASSERT_TRUE(flow->write(bytes("", "GET")));
  ASSERT_TRUE(flow->write(bytes("", "/")));
  auto first = concat({header(), bytes("", "GET/")});
  EXPECT_EQ(hex(testing::readExactly(*server, first.size())), hex(first));
  // Byte by byte, the response header and its addons never reach the reader.
  for (uint8_t b : bytes("00 02 0a0b", "ok")) ASSERT_TRUE(server->write({&b, 1}));
  server->shutdownWrite();
  EXPECT_EQ(hex(testing::readAll(*flow)), hex(bytes("", "ok")));
}

TEST_F(PlainFlow, AServerThatClosesWithoutAnsweringRefused) {
  ASSERT_TRUE(flow->write(bytes("", "x")));
  server->shutdownWrite();
  uint8_t buf[16];
  auto n = flow->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), kVlessRefused);
}

// A complete header followed by an end gives 0, unlike the refusal above.
TEST_F(PlainFlow, AResponseWithNoDataIsACleanEnd) {
  ASSERT_TRUE(flow->write(bytes("", "x")));
  ASSERT_TRUE(server->write(bytes("00 00")));
  server->shutdownWrite();
  uint8_t buf[16];
  auto n = flow->read(buf);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0u);
}

// Even without a write, ending the flow must still deliver the request header.
TEST_F(PlainFlow, AnEndBeforeAnyDataStillSendsTheRequest) {
  flow->shutdownWrite();
  EXPECT_EQ(hex(testing::readAll(*server)), hex(header()));
}

// With a 5 ms deadline and a reader blocked on the silent server, the 2-byte header goes out
// alone. The later write then carries only its own 5 bytes.
TEST(HeaderDeadline, AReaderWaitingForASilentSideSendsTheRequestAlone) {
  auto [client, server] = testing::memoryPipe();
  auto vless = std::make_unique<VlessStream>(std::move(client), bytes("00 aa"));
  HeaderDeadline flow(std::move(vless), std::chrono::milliseconds(5));
  std::jthread reader([&] {
    uint8_t buf[8];
    auto n = flow.read(buf);
    EXPECT_TRUE(n && *n == 1 && buf[0] == 'z');
  });
  EXPECT_EQ(hex(testing::readExactly(*server, 2)), "00aa");
  ASSERT_TRUE(server->write(bytes("00 00", "z")));
  reader.join();
  ASSERT_TRUE(flow.write(bytes("", "later")));
  EXPECT_EQ(hex(testing::readExactly(*server, 5)), hex(bytes("", "later")));
}

// A one-hour deadline never fires here; close must unblock the reader with an error or 0.
TEST(HeaderDeadline, CloseEndsAReaderStillWaiting) {
  auto [client, server] = testing::memoryPipe();
  auto vless = std::make_unique<VlessStream>(std::move(client), bytes("00 aa"));
  HeaderDeadline flow(std::move(vless), std::chrono::hours(1));
  std::jthread reader([&] {
    uint8_t buf[8];
    auto n = flow.read(buf);
    EXPECT_TRUE(!n || *n == 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flow.close();
}

// A plain pipe is not a TLS session, so Vision is refused with kVisionNeedsTls.
TEST(OpenTcp, VisionNeedsATlsSessionUnderIt) {
  auto [client, server] = testing::memoryPipe();
  auto flow = openTcp(std::move(client), user(), Flow::vision, at("tcp:a.io:443"));
  ASSERT_FALSE(flow);
  EXPECT_EQ(flow.error().text(), kVisionNeedsTls);
}

}  // namespace
}  // namespace proxy
