/*
 * Checks the Noise handshake functions against known-answer bytes. An initiation is built, MACed
 * for the responder and compared; the responder consumes it and answers; the response is MACed and
 * compared; then both sides derive transport keys, which must match the reference and mirror each
 * other. A second test feeds a misaddressed message, altered messages and a wrong preshared key,
 * and requires each to be refused with the initiator's chaining key unchanged. The Kat fixture
 * supplies keys made from repeated bytes and a fixed timestamp. cryptoInit must succeed before any
 * of it runs.
 */
#include "wireguard/noise.h"

#include <gtest/gtest.h>

#include "wireguard/cookie.h"
#include "wireguard/messages.h"
#include "wireguard/test_hex.h"

namespace wg {
namespace {

using testing::hex;
using testing::unhex;

// Known answers from testdata/handshake_kat.py, computed with Python's BLAKE2s and the
// cryptography package from the same fixed keys, ephemerals, timestamp and indices.
constexpr std::string_view kInitiation =
    "01000000040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e49831"
    "7da959fba46669572516a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04"
    "d0f94bad8ee75ec2e1c2697f88dd12db2181317e303a4dba1c7cb591726d5de80ca96e4cc979cfeb1a173ecb"
    "00000000000000000000000000000000";
constexpr std::string_view kResponse =
    "020000000d0c0b0a04030201ff2ee45601ec1b67310c7790404585ae697331eee1c1f8cf2419731c1fff3e6b"
    "fbde3994033367da6638bde9979fa8b4dc80d64e18d7a0d70f1241daeaa416a9000000000000000000000000"
    "00000000";
constexpr std::string_view kInitiatorSend =
    "a007faf842d83f5bd3be20a14e0ffcec34c84867b78b051980602713205922de";
constexpr std::string_view kInitiatorReceive =
    "d982d5cd10d34a7802b6c19fa441cd9164d70e4f4d62007ab416879ee8bd1b99";

// A key made of one byte repeated, so test keys are reproducible from a single value.
Key fixed(uint8_t b) {
  Key k;
  k.fill(b);
  return k;
}

// Private key from the repeated byte; the public half is derived from it by publicFrom.
Identity identity(uint8_t b) {
  return Identity{fixed(b), publicFrom(fixed(b))};
}

// SetUp asserts cryptoInit, so no test body runs before the crypto library is ready; the initiator
// is built from 0x11 and the responder from 0x22.
struct Kat : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(cryptoInit()); }
  Identity initiator = identity(0x11), responder = identity(0x22);
  Key psk = fixed(0x55);
  // Twelve fixed bytes copied into the timestamp, the same bytes the Tai64n test below expects
  // tai64n to produce.
  Tai64n timestamp = [] {
    Tai64n t;
    auto b = unhex("400000006553f1000000002a");
    std::copy(b.begin(), b.end(), t.begin());
    return t;
  }();
};

TEST_F(Kat, BothMessagesAndTheTransportKeysMatchTheReference) {
  Handshake ih;
  uint8_t init[initiation::kSize];
  // Ephemeral 0x33 and sender index 0x01020304 are fixed inputs of the reference; changing either
  // changes the expected bytes.
  ASSERT_TRUE(createInitiation(ih, initiator, responder.pub, fixed(0x33), timestamp, 0x01020304,
                               kTypeInitiation, init));
  CookieGenerator toResponder;
  toResponder.init(responder.pub);
  // The expected bytes include the MACs, so they are added with a generator keyed by the
  // responder's public key before the comparison.
  toResponder.addMacs(init, sizeof init, SteadyTime{});
  EXPECT_EQ(hex(init, sizeof init), kInitiation);

  // The responder learns the initiator's static key and timestamp only from the message; the next
  // lines check both.
  auto consumed = consumeInitiation(responder, init);
  ASSERT_TRUE(consumed);
  EXPECT_EQ(consumed->remoteStatic, initiator.pub);
  EXPECT_EQ(consumed->timestamp, timestamp);
  uint8_t resp[response::kSize];
  // Responder ephemeral 0x44 and index 0x0A0B0C0D are fixed in the same way as the initiation's
  // inputs.
  ASSERT_TRUE(createResponse(consumed->hs, initiator.pub, psk, fixed(0x44), 0x0A0B0C0D,
                             kTypeResponse, resp));
  CookieGenerator toInitiator;
  toInitiator.init(initiator.pub);
  toInitiator.addMacs(resp, sizeof resp, SteadyTime{});
  EXPECT_EQ(hex(resp, sizeof resp), kResponse);

  ASSERT_TRUE(consumeResponse(ih, initiator, psk, resp));
  // true derives the initiator's direction and false the responder's, so one side's send key must
  // equal the other's receive key.
  TransportKeys mine = deriveTransportKeys(ih, true);
  TransportKeys theirs = deriveTransportKeys(consumed->hs, false);
  EXPECT_EQ(hex(mine.send.data(), 32), kInitiatorSend);
  EXPECT_EQ(hex(mine.receive.data(), 32), kInitiatorReceive);
  EXPECT_EQ(theirs.send, mine.receive);
  EXPECT_EQ(theirs.receive, mine.send);
}

TEST_F(Kat, TamperedOrMisaddressedMessagesAreRefused) {
  Handshake ih;
  uint8_t init[initiation::kSize];
  // No MACs are added here; consumeInitiation succeeds without them, as the assertion below shows,
  // so the flipped bytes fail the Noise checks themselves.
  ASSERT_TRUE(createInitiation(ih, initiator, responder.pub, fixed(0x33), timestamp, 1,
                               kTypeInitiation, init));
  // A responder with another identity cannot open a message built for the 0x22 key.
  EXPECT_FALSE(consumeInitiation(identity(0x77), init)) << "addressed to another key";
  // One byte each in the ephemeral, the encrypted static key and the encrypted timestamp; every
  // flip must make consumption fail.
  for (size_t at : {initiation::kEphemeral + 3, initiation::kStatic + 5, initiation::kTimestamp}) {
    uint8_t bad[initiation::kSize];
    std::copy(init, init + sizeof init, bad);
    bad[at] ^= 1;
    EXPECT_FALSE(consumeInitiation(responder, bad)) << "flipped byte " << at;
  }
  auto consumed = consumeInitiation(responder, init);
  ASSERT_TRUE(consumed);
  uint8_t resp[response::kSize];
  ASSERT_TRUE(
      createResponse(consumed->hs, initiator.pub, psk, fixed(0x44), 2, kTypeResponse, resp));
  // A copy of the initiator state, so the test can show that a refused response changes nothing
  // and the same state still completes with the right key.
  Handshake before = ih;
  EXPECT_FALSE(consumeResponse(ih, initiator, fixed(0x56), resp)) << "another preshared key";
  EXPECT_EQ(ih.chainingKey, before.chainingKey) << "a failed response leaves the state alone";
  EXPECT_TRUE(consumeResponse(ih, initiator, psk, resp));
}

// Conversion from wall-clock time to the 12-byte big-endian form the fixture uses.
TEST(Tai64n, CountsFromTheLabelEpochBigEndian) {
  auto t = tai64n(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                        std::chrono::nanoseconds(42)));
  EXPECT_EQ(hex(t.data(), t.size()), "400000006553f1000000002a");
}

}  // namespace
}  // namespace wg
