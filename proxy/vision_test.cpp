#include <gtest/gtest.h>

#include <thread>

#include "proxy/fake_stream.h"
#include "proxy/test_bytes.h"
#include "proxy/vision_frame.h"
#include "proxy/vision_stream.h"
#include "proxy/vision_traffic.h"
#include "proxy/vless.h"

namespace proxy {
namespace {

using testing::bytes;
using testing::concat;
using testing::hex;

using testing::kUserHex;

UserId user() {
  return testing::exampleUser();
}

// Padding sizes the test can predict: the random part is always `value`.
Random fixed(uint32_t value) {
  return [value](uint32_t bound) { return std::min(value, bound - 1); };
}

std::vector<uint8_t> tlsRecord(uint8_t type, std::vector<uint8_t> body) {
  auto out = bytes("00 0303 0000");
  out[0] = type;
  out[3] = static_cast<uint8_t>(body.size() >> 8);
  out[4] = static_cast<uint8_t>(body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> serverHello(const char* cipher, bool tls13) {
  auto session = std::string(64, '5');
  auto extensions = tls13 ? bytes("002b 0002 0304  0033 0024 001d 0020" + std::string(64, '7'))
                          : bytes("ff01 0001 00");
  auto body = bytes("0303" + std::string(64, '1') + "20" + session + cipher + "00");
  body.push_back(0);
  body.push_back(static_cast<uint8_t>(extensions.size()));
  body.insert(body.end(), extensions.begin(), extensions.end());
  auto handshake = bytes("02 00 00");
  handshake.push_back(static_cast<uint8_t>(body.size()));
  handshake.insert(handshake.end(), body.begin(), body.end());
  return tlsRecord(0x16, handshake);
}

std::vector<uint8_t> clientHello() {
  auto hello = bytes("01 0000c0" + std::string(0xc0 * 2, 'a'));
  auto out = tlsRecord(0x16, hello);
  out[2] = 0x01;  // a ClientHello's record says TLS 1.0
  return out;
}

std::vector<uint8_t> applicationData(size_t size, uint8_t fill = 0xab) {
  return tlsRecord(0x17, std::vector<uint8_t>(size, fill));
}

std::vector<uint8_t> frame(uint8_t command, std::vector<uint8_t> content, size_t padding) {
  std::vector<uint8_t> out;
  appendFrame(out, static_cast<VisionCommand>(command), content, padding);
  return out;
}

// Feeds `stream` in the given cuts; returns the inner data, the bytes after the padding ended.
base::Result<std::string> unpad(std::span<const uint8_t> stream, std::vector<size_t> cuts) {
  Unpadder unpadder(user());
  std::vector<uint8_t> have;
  std::string got;
  size_t at = 0;
  cuts.push_back(stream.size());
  for (size_t cut : cuts) {
    have.insert(have.end(), stream.begin() + at, stream.begin() + cut);
    at = cut;
    while (unpadder.state() == Unpadder::State::framed) {
      auto frame = unpadder.next(have);
      if (!frame) return std::unexpected(frame.error());
      if (!*frame) break;
      got.append(have.begin() + (*frame)->contentAt,
                 have.begin() + (*frame)->contentAt + (*frame)->contentSize);
      have.erase(have.begin(), have.begin() + (*frame)->size);
    }
  }
  if (unpadder.state() == Unpadder::State::framed) return base::fail("padding not over");
  return got + std::string(have.begin(), have.end());
}

TEST(VisionUnpadder, YieldsTheExampleStreamHoweverItIsCut) {
  const auto stream =
      bytes(std::string(kUserHex) + "00 0003 0004 616263 09090909  01 0002 0001 6465 07  6667");
  for (size_t first = 21; first <= stream.size(); ++first) {
    for (size_t second = first; second <= stream.size(); ++second) {
      auto got = unpad(stream, {first, second});
      ASSERT_TRUE(got) << first << "/" << second << ": " << got.error().text();
      EXPECT_EQ(*got, "abcdefg") << first << "/" << second;
    }
  }
}

TEST(VisionUnpadder, WaitsForTheUserIdAndPassesUnpaddedDataOn) {
  Unpadder waiting(user());
  auto uuid = bytes(std::string(kUserHex) + "00 00");
  auto frame = waiting.next(uuid);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(*frame);
  EXPECT_EQ(waiting.state(), Unpadder::State::framed);

  auto plain = unpad(bytes("", "GET / HTTP/1.1"), {3});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "GET / HTTP/1.1");
}

TEST(VisionUnpadder, AnUnknownCommandIsAnError) {
  auto got = unpad(bytes(std::string(kUserHex) + "03 0000 0000"), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "неизвестная команда Vision: 3");
}

TEST(VisionPadding, StaysInItsRangesAndUnderTheFrameLimit) {
  struct Case {
    size_t content;
    bool longPadding;
    uint32_t random;
    size_t want;
  };
  const Case cases[] = {
      {3, false, 16, 16}, {3, false, 999, 255}, {0, true, 0, 900},      {100, true, 499, 1299},
      {899, true, 0, 1},  {900, true, 7, 7},    {8160, false, 255, 11}, {8171, true, 255, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paddingLength(c.content, c.longPadding, fixed(c.random)), c.want)
        << c.content << (c.longPadding ? " long" : " short");
}

TEST(VisionTraffic, LearnsTheInnerTlsVersionAndSuite) {
  struct Case {
    std::vector<uint8_t> piece;
    bool isTls, enableDirect;
    int budget;
  };
  const Case cases[] = {
      {clientHello(), true, false, 7},
      {serverHello("1301", true), true, true, 0},
      {serverHello("1303", true), true, true, 0},
      {serverHello("1305", true), true, false, 0},   // CCM_8 stays wrapped
      {serverHello("c02f", false), true, false, 0},  // TLS 1.2
      {bytes("", "GET / HTTP/1.1\r\n"), false, false, 7},
  };
  for (const auto& c : cases) {
    TrafficState traffic;
    traffic.filter(c.piece);
    auto view = traffic.view();
    EXPECT_EQ(view.isTls, c.isTls) << hex(c.piece).substr(0, 12);
    EXPECT_EQ(view.enableDirect, c.enableDirect) << hex(c.piece).substr(0, 12);
    EXPECT_EQ(view.budget, c.budget) << hex(c.piece).substr(0, 12);
  }
  // A ServerHello cut in two: the version is found in its second piece.
  auto hello = serverHello("1302", true);
  TrafficState traffic;
  traffic.filter(std::span(hello).first(80));
  EXPECT_FALSE(traffic.view().enableDirect);
  traffic.filter(std::span(hello).subspan(80));
  EXPECT_TRUE(traffic.view().enableDirect);
}

// One Vision flow over a fake TLS session; the test is the server, on the raw wire.
struct VisionFlow : ::testing::Test {
  void open(size_t maxRead = 1 << 20) {
    auto [client, server] = testing::memoryPipe();
    wire = std::move(server);
    auto tls = std::make_unique<testing::FakeSecureStream>(std::move(client), maxRead);
    auto opened =
        openTcp(std::move(tls), user(), Flow::vision, {Network::tcp, "a.io", 443}, fixed(16));
    ASSERT_TRUE(opened);
    flow = std::move(*opened);
  }
  void SetUp() override { open(); }

  // The plaintext of the next record on the wire.
  std::vector<uint8_t> nextRecord() {
    auto header = testing::readExactly(*wire, 5);
    EXPECT_EQ(header.size(), 5u);
    if (header.size() < 5) return {};
    return testing::readExactly(*wire, size_t{header[3]} << 8 | header[4]);
  }
  std::vector<uint8_t> request() const {
    return bytes("00" + std::string(kUserHex) +
                 "12 0A10 78746c732d727072782d766973696f6e 01 01BB 02 04 612e696f");
  }
  std::vector<uint8_t> readFlow(size_t size) { return testing::readExactly(*flow, size); }

  std::unique_ptr<base::Stream> wire, flow;
};

TEST_F(VisionFlow, TheFirstWriteCarriesTheRequestAndOnePaddedFrame) {
  ASSERT_TRUE(flow->write(bytes("", "abc")));
  auto want = concat({request(), bytes(kUserHex), frame(0, bytes("", "abc"), 16)});
  EXPECT_EQ(hex(nextRecord()), hex(want));
}

// With no data to carry, the request still goes, with one empty long-padded frame.
TEST_F(VisionFlow, AnEndBeforeAnyDataSendsTheRequestWithAnEmptyFrame) {
  flow->shutdownWrite();
  auto want = concat({request(), bytes(kUserHex), frame(0, {}, 900 + 16)});
  EXPECT_EQ(hex(nextRecord()), hex(want));
}

TEST_F(VisionFlow, NonTlsTrafficEndsThePaddingWhenTheBudgetIsSpent) {
  std::vector<uint8_t> commands;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(flow->write(bytes("", "abc")));
    auto record = nextRecord();
    size_t at = i == 0 ? request().size() + 16 : 0;
    commands.push_back(record.at(at));
  }
  EXPECT_EQ(hex(commands), "00000000000001");
  ASSERT_TRUE(flow->write(bytes("", "plain")));
  EXPECT_EQ(hex(nextRecord()), hex(bytes("", "plain")));
}

// The client's side of an inner TLS 1.3 exchange, as the wire shows it.
TEST_F(VisionFlow, InnerTls13GoesDirectBothWaysInTheExactOrder) {
  open(7);  // the TLS session hands out 7 bytes at a time: plaintext stays behind in it
  auto hello = clientHello();
  ASSERT_TRUE(flow->write(hello));
  auto first = nextRecord();
  EXPECT_EQ(hex(first),
            hex(concat({request(), bytes(kUserHex), frame(0, hello, 900 + 16 - hello.size())})));

  // The server's flight, then the frame that turns its direction raw: a byte of plaintext
  // after it in the same record, and raw records behind it already read from the socket.
  auto flight = serverHello("1301", true);
  auto innerFirst = applicationData(3, 0x01);
  auto innerRaw = applicationData(4, 0x02);
  ASSERT_TRUE(wire->write(
      testing::fakeRecord(concat({bytes("00 00"), bytes(kUserHex), frame(0, flight, 9)}))));
  ASSERT_TRUE(wire->write(testing::fakeRecord(concat({frame(2, innerFirst, 5), bytes("", "P")}))));
  ASSERT_TRUE(wire->write(innerRaw));
  auto down = concat({flight, innerFirst, bytes("", "P"), innerRaw});
  EXPECT_EQ(hex(readFlow(down.size())), hex(down));
  auto later = applicationData(5, 0x03);
  ASSERT_TRUE(wire->write(later));
  EXPECT_EQ(hex(readFlow(later.size())), hex(later));

  // Uplink: CCS and Finished are not application data; the first application data goes
  // with the direct command, long padded, and what follows is raw on the socket.
  auto finished = concat({tlsRecord(0x14, bytes("01")), applicationData(16, 0x04)});
  ASSERT_TRUE(flow->write(finished));
  EXPECT_EQ(hex(nextRecord()), hex(frame(0, finished, 900 + 16 - finished.size())));
  auto request = applicationData(20, 0x05);
  ASSERT_TRUE(flow->write(request));
  EXPECT_EQ(hex(nextRecord()), hex(frame(2, request, 900 + 16 - request.size())));
  auto raw = applicationData(6, 0x06);
  ASSERT_TRUE(flow->write(raw));
  flow->shutdownWrite();
  EXPECT_EQ(hex(testing::readAll(*wire)), hex(raw));  // no outer record, not even at the end
}

TEST_F(VisionFlow, AWriteTooLongForOneFrameIsSplitAtARecordStart) {
  auto hello = clientHello();
  ASSERT_TRUE(flow->write(hello));
  (void)nextRecord();
  ASSERT_TRUE(wire->write(testing::fakeRecord(
      concat({bytes("00 00"), bytes(kUserHex), frame(0, serverHello("1301", true), 0)}))));
  (void)readFlow(serverHello("1301", true).size());
  // Two records of 5000 bytes: 10010 bytes, two pieces, the first over a frame's room.
  auto data = concat({applicationData(4995), applicationData(4995, 0xcd)});
  ASSERT_TRUE(flow->write(data));
  auto sent = nextRecord();
  EXPECT_LE(sent.size(), 2 * kVisionFrameLimit);
  // The first piece is cut before the second record: that is the frame boundary.
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(size_t{sent[1]} << 8 | sent[2], 5000u);
  EXPECT_EQ(sent[0], 0);
}

TEST_F(VisionFlow, MalformedFramesFromTheServerAreErrors) {
  ASSERT_TRUE(flow->write(bytes("", "x")));
  ASSERT_TRUE(wire->write(
      testing::fakeRecord(concat({bytes("00 00"), bytes(kUserHex), bytes("07 0001 0000 41")}))));
  uint8_t buf[64];
  auto n = flow->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "неизвестная команда Vision: 7");
}

TEST_F(VisionFlow, AFrameCutByTheEndOfTheStreamIsAnError) {
  ASSERT_TRUE(flow->write(bytes("", "x")));
  ASSERT_TRUE(wire->write(
      testing::fakeRecord(concat({bytes("00 00"), bytes(kUserHex), bytes("00 0005 0000 41")}))));
  wire->shutdownWrite();
  uint8_t buf[8];
  auto n = flow->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "поток Vision оборвался посреди кадра");
}

}  // namespace
}  // namespace proxy

namespace proxy {
namespace {

// Our Vision on both ends of a fake TLS session, each end's reader and writer on threads of
// their own: an inner TLS 1.3 exchange, then bulk data both ways at once, each direction
// switching to raw copy while the other may still be framed.
TEST(VisionBothWays, InnerTlsCrossesIntactWhileBothDirectionsSwitch) {
  auto [client, server] = testing::memoryPipe();
  auto clientTls = std::make_unique<testing::FakeSecureStream>(std::move(client), 1000);
  auto& outer = *clientTls;
  auto opened = openTcp(std::move(clientTls), user(), Flow::vision, {Network::tcp, "a.io", 443});
  ASSERT_TRUE(opened);
  auto& flow = **opened;
  auto serverTls = std::make_unique<testing::FakeSecureStream>(std::move(server));
  auto& tls = *serverTls;
  VisionStream peer(std::move(serverTls), tls, user());

  auto hello = clientHello();
  ASSERT_TRUE(flow.write(hello));
  auto request = testing::readExactly(tls, 1 + 16 + 19 + 1 + 2 + 1 + 5);
  ASSERT_EQ(request.back(), 'o');  // "a.io" ends the request
  EXPECT_EQ(hex(testing::readExactly(peer, hello.size())), hex(hello));
  ASSERT_TRUE(tls.write(bytes("00 00")));
  auto flight = serverHello("1302", true);
  ASSERT_TRUE(peer.write(flight));
  EXPECT_EQ(hex(testing::readExactly(flow, flight.size())), hex(flight));
  auto finished = concat({tlsRecord(0x14, bytes("01")), applicationData(40)});
  ASSERT_TRUE(flow.write(finished));
  EXPECT_EQ(hex(testing::readExactly(peer, finished.size())), hex(finished));

  auto bulk = [](uint8_t seed) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 60; ++i) {
      auto record = applicationData(100 + 97 * i, static_cast<uint8_t>(seed + i));
      out.insert(out.end(), record.begin(), record.end());
    }
    return out;
  };
  auto up = bulk(1), down = bulk(101);
  auto send = [](base::Stream& to, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size();) {
      // whole records per write, as a TLS stack writes them
      size_t length = 5 + (size_t{data[at + 3]} << 8 | data[at + 4]);
      ASSERT_TRUE(to.write(std::span(data).subspan(at, length)));
      at += length;
    }
    to.shutdownWrite();
  };
  std::vector<uint8_t> gotUp, gotDown;
  {
    std::jthread clientWriter([&] { send(flow, up); });
    std::jthread serverWriter([&] { send(peer, down); });
    std::jthread serverReader([&] { gotUp = testing::readAll(peer); });
    gotDown = testing::readAll(flow);
  }
  EXPECT_TRUE(gotUp == up) << gotUp.size() << " of " << up.size() << " bytes up";
  // Hello, Finished, the direct frame; and the answer, the flight, the direct frame: the rest
  // went raw.
  EXPECT_EQ(outer.recordsWritten(), 3u);
  EXPECT_EQ(tls.recordsWritten(), 3u);
  EXPECT_TRUE(gotDown == down) << gotDown.size() << " of " << down.size() << " bytes down";
}

}  // namespace
}  // namespace proxy
