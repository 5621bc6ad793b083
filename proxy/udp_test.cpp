/*
 * Tests the client's UDP over VLESS in three layers: the XUDP frame writer and reader, checked
 * byte by byte against hex strings; the choice of carriage from flow and port; and whole sessions
 * opened with openUdp over an in-memory pipe where the test plays the server. The UdpFlow fixture
 * keeps the server's end as `wire`, so a test writes the server's bytes there and reads back what
 * the client sent; each open replaces it. Hex strings are spaced by field: metadata length,
 * session, status, option, network, port, address type and address, then global id and data
 * length.
 */
#include <gtest/gtest.h>

#include "proxy/fake_stream.h"
#include "proxy/test_bytes.h"
#include "proxy/vless.h"
#include "proxy/vless_stream.h"
#include "proxy/vless_udp.h"
#include "proxy/xudp.h"
#include "proxy/xudp_session.h"

namespace proxy {
namespace {

using testing::bytes;
using testing::concat;
using testing::hex;
using testing::kUserHex;

// Eight bytes as hex: tests paste it into expected frames as text, and gid() turns it into the
// GlobalId handed to the code, so both agree.
constexpr const char* kGid = "0011223344556677";

GlobalId gid() {
  GlobalId id{};
  auto b = bytes(kGid);
  std::copy(b.begin(), b.end(), id.begin());
  return id;
}

Destination udp(const char* host, uint16_t port) {
  return {Network::udp, host, port};
}

TEST(Xudp, FramesTheClientsDatagrams) {
  struct Case {
    bool first;
    Destination to;
    const char* data;
    std::string want;
  };
  // The metadata length counts session, status, option, network, port and address: 0x0C for IPv4
  // (2+1+1+1+2+1+4), 0x0D for the four-byte domain (one more for its length byte), 0x18 for IPv6;
  // the first frame is New (01) and adds the eight-byte global id, 0x0C + 8 = 0x14, later ones are
  // Keep (02) without it.
  const Case cases[] = {
      {true, udp("127.0.0.1", 53), "ab",
       std::string("0014 0000 01 01 02 0035 01 7F000001") + kGid + "0002 6162"},
      {false, udp("127.0.0.1", 53), "ab", "000C 0000 02 01 02 0035 01 7F000001 0002 6162"},
      {false, udp("a.io", 443), "x", "000D 0000 02 01 02 01BB 02 04 612E696F 0001 78"},
      {false, udp("2001:db8::1", 53), "",
       "0018 0000 02 01 02 0035 03 20010db8000000000000000000000001 0000"},
  };
  for (const auto& c : cases) {
    auto frame = xudpFrame(c.first, c.to, gid(), bytes("", c.data));
    ASSERT_TRUE(frame);
    EXPECT_EQ(hex(*frame), hex(bytes(c.want))) << c.to.text();
  }
}

TEST(Xudp, ReadsTheFramesOfEitherSide) {
  struct Case {
    std::string frame;
    uint16_t session;
    MuxStatus status;
    const char* address;  // text of the destination, or none
    bool hasGid;
    const char* data;
  };
  const Case cases[] = {
      {"000C 0000 02 01 02 1F90 01 0A000001 0003 616263", 0, MuxStatus::keep, "udp:10.0.0.1:8080",
       false, "abc"},
      {"0018 0000 02 01 02 0035 03 20010db8000000000000000000000001 0001 7a", 0, MuxStatus::keep,
       "udp:[2001:db8::1]:53", false, "z"},
      {"0004 0007 02 01 0002 6162", 7, MuxStatus::keep, nullptr, false, "ab"},
      {"0005 0000 02 01 01 0001 78", 0, MuxStatus::keep, nullptr, false, "x"},  // TCP: no address
      {"0004 0002 03 02", 2, MuxStatus::end, nullptr, false, ""},
      {"0004 0000 04 00", 0, MuxStatus::keepAlive, nullptr, false, ""},
      {std::string("0014 0000 01 01 02 0035 01 7F000001") + kGid + "0002 6162", 0,
       MuxStatus::opened, "udp:127.0.0.1:53", true, "ab"},
      // Without the data bit a New frame has no global id, whatever follows its address.
      {std::string("0014 0000 01 00 02 0035 01 7F000001") + kGid, 0, MuxStatus::opened,
       "udp:127.0.0.1:53", false, ""},
  };
  for (const auto& c : cases) {
    auto in = bytes(c.frame);
    in.push_back(0xee);  // the next frame's first byte is not taken
    auto frame = readMuxFrame(in);
    ASSERT_TRUE(frame) << c.frame << ": " << frame.error().text();
    ASSERT_TRUE(*frame) << c.frame;
    const MuxFrame& f = **frame;
    EXPECT_EQ(f.size, in.size() - 1) << c.frame;
    EXPECT_EQ(f.session, c.session) << c.frame;
    EXPECT_EQ(f.status, c.status) << c.frame;
    EXPECT_EQ(f.address ? f.address->text() : "", c.address ? c.address : "") << c.frame;
    EXPECT_EQ(f.globalId.has_value(), c.hasGid) << c.frame;
    EXPECT_EQ(std::string(f.data.begin(), f.data.end()), c.data) << c.frame;
    // Every prefix shorter than the frame (cut stops before the frame's last byte) must be a wait
    // for more, neither an error nor a frame.
    for (size_t cut = 0; cut + 1 < in.size(); ++cut) {
      auto part = readMuxFrame(std::span(in).first(cut));
      ASSERT_TRUE(part) << c.frame << " cut at " << cut;
      EXPECT_FALSE(*part) << c.frame << " cut at " << cut;
    }
  }
}

TEST(Xudp, RefusesBadMetadata) {
  for (const char* frame : {"0201", "0003 000002", "0004 0000 05 00", "0005 0000 01 00 07",
                            "0008 0000 02 01 02 0035 09"}) {
    // Each header is followed by 550 zero bytes, so a refusal cannot be a wait for more; the odd
    // fields are a metadata length of 513 and of 3, status 05, network 07 and address type 09.
    auto got = readMuxFrame(bytes(std::string(frame) + std::string(1100, '0')));
    EXPECT_FALSE(got) << frame;
  }
}

TEST(Xudp, TheGlobalIdIsStablePerSourceAndDiffersBetweenSources) {
  auto a = xudpGlobalId(udp("10.0.0.2", 5000));
  EXPECT_EQ(a, xudpGlobalId(udp("10.0.0.2", 5000)));
  EXPECT_NE(a, xudpGlobalId(udp("10.0.0.2", 5001)));
  EXPECT_NE(a, GlobalId{});
}

// Under Vision port 443 is refused and the other ports go over XUDP; without a flow 53 and 443 go
// as command 2 and 5353 as XUDP.
TEST(UdpCarriage, FollowsTheFlowAndThePort) {
  EXPECT_EQ(udpCarriage(Flow::vision, 443), UdpCarriage::refused);
  EXPECT_EQ(udpCarriage(Flow::vision, 53), UdpCarriage::xudp);
  EXPECT_EQ(udpCarriage(Flow::vision, 5353), UdpCarriage::xudp);
  EXPECT_EQ(udpCarriage(Flow::none, 443), UdpCarriage::command2);
  EXPECT_EQ(udpCarriage(Flow::none, 53), UdpCarriage::command2);
  EXPECT_EQ(udpCarriage(Flow::none, 5353), UdpCarriage::xudp);
}

// A UDP session with the test as the server on the other end of a pipe.
struct UdpFlow : ::testing::Test {
  std::unique_ptr<UdpSession> open(Flow flow, Destination first) {
    auto [client, server] = testing::memoryPipe();
    wire = std::move(server);
    std::unique_ptr<base::Stream> conn = std::move(client);
    if (flow == Flow::vision) conn = std::make_unique<testing::FakeSecureStream>(std::move(conn));
    // A random that always yields 0 keeps any padding predictable; the frames expected under
    // Vision below carry none.
    auto session = openUdp(std::move(conn), testing::exampleUser(), flow, first, gid(),
                           [](uint32_t) { return 0u; });
    EXPECT_TRUE(session) << session.error().text();
    return session ? std::move(*session) : nullptr;
  }
  std::unique_ptr<base::Stream> wire;
};

TEST_F(UdpFlow, Command2FramesDatagramsByLength) {
  auto session = open(Flow::none, udp("127.0.0.1", 53));
  ASSERT_TRUE(session->send(udp("127.0.0.1", 53), bytes("", "hello")));
  ASSERT_TRUE(session->send(udp("127.0.0.1", 53), {}));              // dropped: empty
  ASSERT_TRUE(session->send(udp("127.0.0.2", 53), bytes("", "x")));  // dropped: elsewhere
  ASSERT_TRUE(session->send(udp("127.0.0.1", 53), std::vector<uint8_t>(8191)));  // too big
  // Closing ends the client's writing so readAll returns; only the first datagram reached the
  // wire, though the three dropped sends also returned success.
  session->close();
  auto want = bytes("00" + std::string(kUserHex) + "00 02 0035 01 7F000001  0005", "hello");
  EXPECT_EQ(hex(testing::readAll(*wire)), hex(want));

  session = open(Flow::none, udp("127.0.0.1", 53));
  // Response version 00 with no addons, then datagrams of 5, 0 and 1 bytes; the last one's byte
  // arrives in a second write, so receive must wait past a bare length, and the empty reply is
  // still delivered.
  ASSERT_TRUE(wire->write(bytes("00 00 0005 68656c6c6f 0000 0001")));
  ASSERT_TRUE(wire->write(bytes("79")));
  wire->shutdownWrite();
  for (const char* want : {"hello", "", "y"}) {
    auto datagram = session->receive();
    ASSERT_TRUE(datagram && *datagram) << want;
    // Command 2 carries no address, so every reply is reported as from the first destination.
    EXPECT_EQ((*datagram)->peer, udp("127.0.0.1", 53));
    EXPECT_EQ(std::string((*datagram)->payload.begin(), (*datagram)->payload.end()), want);
  }
  // After the server's half-close, receive succeeds with no datagram.
  auto end = session->receive();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(UdpFlow, XudpUnderVisionCarriesPerPacketDestinationsAndRepliesWithTheirSource) {
  auto session = open(Flow::vision, udp("127.0.0.1", 53));
  ASSERT_TRUE(session->send(udp("127.0.0.1", 53), bytes("", "ab")));
  ASSERT_TRUE(session->send(udp("10.0.0.9", 443), bytes("", "quic")));  // refused under Vision
  ASSERT_TRUE(session->send(udp("a.io", 5353), bytes("", "x")));

  auto record = [&] {
    auto header = testing::readExactly(*wire, 5);
    // A fake TLS record: five-byte header with the length big-endian in bytes 3 and 4.
    return testing::readExactly(*wire, size_t{header[3]} << 8 | header[4]);
  };
  auto vision = "12 0A10 78746c732d727072782d766973696f6e";
  auto opening = bytes(std::string("0014 0000 01 01 02 0035 01 7F000001") + kGid + "0002 6162");
  auto frame = [](std::vector<uint8_t> content) {
    std::vector<uint8_t> out;
    appendFrame(out, VisionCommand::more, content, 0);
    return out;
  };
  // The first record holds the request with the flow addons and command 03, the user id before
  // Vision's first frame, and the New frame inside a frame with command more; the refused 443
  // datagram never reaches the wire, so the second record is the a.io frame, port 5353 = 0x14E9.
  EXPECT_EQ(hex(record()), hex(concat({bytes("00" + std::string(kUserHex) + vision + "03"),
                                       bytes(kUserHex), frame(opening)})));
  EXPECT_EQ(hex(record()), hex(frame(bytes("000D 0000 02 01 02 14E9 02 04 612E696F 0001 78"))));

  auto replies =
      concat({bytes("000C 0000 02 01 02 0035 01 7F000001 0002 6f6b"), bytes("0004 0000 04 00"),
              bytes("0004 0000 02 01 0001 21"), bytes("0004 0000 03 00")});
  ASSERT_TRUE(
      wire->write(testing::fakeRecord(concat({bytes("00 00"), bytes(kUserHex), frame(replies)}))));
  struct Want {
    Destination from;
    const char* payload;
  };
  for (const Want& want : {Want{udp("127.0.0.1", 53), "ok"}, Want{udp("127.0.0.1", 53), "!"}}) {
    auto datagram = session->receive();
    ASSERT_TRUE(datagram && *datagram) << (datagram ? "" : datagram.error().text());
    EXPECT_EQ((*datagram)->peer, want.from);
    EXPECT_EQ(std::string((*datagram)->payload.begin(), (*datagram)->payload.end()), want.payload);
  }
  auto end = session->receive();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(UdpFlow, ABrokenServerSideIsAnErrorNotACrash) {
  struct Case {
    const char* stream;
    const char* error;
  };
  // Port 5353 without a flow means XUDP; the server sends a session it opened, an End with option
  // 02, a frame cut by the end of the stream, a metadata length of 3, response version 5, or
  // nothing at all.
  const Case cases[] = {
      {"00 00 0014 0000 01 01 02 0035 01 7F000001 0011223344556677 0000",
       "неверный кадр Mux: сервер открыл сессию"},
      {"00 00 0004 0000 03 02", "сервер закрыл сессию UDP из-за ошибки"},
      {"00 00 000C 0000 02 01 02 0035 01", "кадр Mux оборван"},
      {"00 00 0003", "неверный кадр Mux: длина метаданных 3"},
      {"05 00", "неожиданная версия ответа VLESS: 5"},
      {"", kVlessRefused},
  };
  for (const auto& c : cases) {
    auto session = open(Flow::none, udp("127.0.0.1", 5353));
    ASSERT_TRUE(session->send(udp("127.0.0.1", 5353), bytes("", "q")));
    ASSERT_TRUE(wire->write(bytes(c.stream)));
    wire->shutdownWrite();
    // Each must come out as an error, never a datagram or a clean end.
    auto got = session->receive();
    ASSERT_FALSE(got) << c.stream;
    EXPECT_EQ(got.error().text(), c.error) << c.stream;
  }
}

TEST_F(UdpFlow, Udp443UnderVisionIsRefusedBeforeAnyRequest) {
  auto [client, server] = testing::memoryPipe();
  // openUdp itself fails, so there is no session that could send anything.
  auto session = openUdp(std::make_unique<testing::FakeSecureStream>(std::move(client)),
                         testing::exampleUser(), Flow::vision, udp("1.1.1.1", 443), gid());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text(), kUdp443Refused);
}

}  // namespace
}  // namespace proxy
