/*
 * Checks the cookie code against fixed reference bytes and between a checker and a generator. A
 * reply built from a fixed secret and nonce must match the reference reply, and the cookie it
 * carries must give the reference mac2. mac1 must depend on the receiver's key and on the covered
 * bytes. mac2 must verify only for the address its cookie was issued to.
 */
#include "wireguard/cookie.h"

#include <gtest/gtest.h>

#include "wireguard/messages.h"
#include "wireguard/noise.h"
#include "wireguard/test_hex.h"

namespace wg {
namespace {

using testing::hex;
using testing::unhex;

// From testdata/handshake_kat.py: the reply to the reference initiation from 192.0.2.1:51820
// with a fixed secret and nonce, and the mac2 that the returned cookie gives that initiation.
constexpr std::string_view kReply =
    "0300000004030201000102030405060708090a0b0c0d0e0f10111213141516171794adc223fbe03ab6898de2"
    "ad119722fbdf265835b67ed679852d635d9dfcdb";
constexpr std::string_view kMac2 = "a7fc60ab94a5add73be8dbbecc81f070";
constexpr std::string_view kInitiation =
    "01000000040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e49831"
    "7da959fba46669572516a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04"
    "d0f94bad8ee75ec2e1c2697f88dd12db2181317e303a4dba1c7cb591726d5de80ca96e4cc979cfeb1a173ecb"
    "00000000000000000000000000000000";

// A key with every byte set to b, used both as a private key for publicFrom and directly as a
// cookie secret.
Key fixed(uint8_t b) {
  Key k;
  k.fill(b);
  return k;
}

TEST(Cookie, ReplyAndMac2MatchTheReferenceAndBindTheSender) {
  ASSERT_TRUE(cryptoInit());
  Key responderPub = publicFrom(fixed(0x22));
  auto init = unhex(kInitiation);
  // Address bytes followed by the port big-endian: 0xca6c is 51820.
  std::array<uint8_t, 6> source{192, 0, 2, 1, 0xca, 0x6c};  // port 51820
  std::array<uint8_t, 24> nonce;
  // A fixed nonce, so the sealed reply is the same on every run.
  for (int i = 0; i < 24; ++i) nonce[i] = static_cast<uint8_t>(i);

  CookieChecker checker;
  checker.init(responderPub);
  ASSERT_TRUE(checker.checkMac1(init.data(), init.size()));
  uint8_t reply[cookie::kSize];
  // createReplyWith takes the secret and nonce as given instead of drawing them, which makes the
  // bytes comparable with kReply.
  checker.createReplyWith(fixed(0x66), nonce, init.data(), init.size(), 0x01020304, source,
                          kTypeCookie, reply);
  EXPECT_EQ(hex(reply, sizeof reply), kReply);

  // The initiator that sent this initiation takes the cookie and signs the next one with it.
  CookieGenerator generator;
  generator.init(responderPub);
  auto again = init;
  SteadyTime t0{};
  // This first addMacs only records mac1, which consumeReply needs as associated data; without it
  // the reply would be refused.
  generator.addMacs(again.data(), again.size(), t0);
  ASSERT_TRUE(generator.consumeReply(reply, t0));
  // One second after the cookie arrived it is fresh, so mac2 is computed with it.
  generator.addMacs(again.data(), again.size(), t0 + std::chrono::seconds(1));
  EXPECT_EQ(hex(again.data() + initiation::kMac2, 16), kMac2);

  // A cookie is only good for a while.
  generator.addMacs(again.data(), again.size(), t0 + std::chrono::seconds(118));
  // 118 s is past the 115 s window of kCookieRefresh less kCookieLatency, so addMacs wrote zeros.
  EXPECT_EQ(hex(again.data() + initiation::kMac2, 16), std::string(32, '0'));

  // One flipped bit makes authenticated decryption fail, and the cookie already held is kept.
  reply[40] ^= 1;
  EXPECT_FALSE(generator.consumeReply(reply, t0)) << "a forged reply is ignored";
}

TEST(Cookie, Mac1IsBoundToTheReceiversKeyAndTheWholeMessage) {
  ASSERT_TRUE(cryptoInit());
  auto init = unhex(kInitiation);
  CookieChecker right, wrong;
  right.init(publicFrom(fixed(0x22)));
  wrong.init(publicFrom(fixed(0x23)));
  EXPECT_TRUE(right.checkMac1(init.data(), init.size()));
  // A different public key gives a different mac1Key_, so the same bytes fail.
  EXPECT_FALSE(wrong.checkMac1(init.data(), init.size()));
  init[0] = 9;  // another type field changes what mac1 covers
  EXPECT_FALSE(right.checkMac1(init.data(), init.size()));
}

TEST(Cookie, CheckerAcceptsMac2FromItsOwnCookieOnlyForTheSameSender) {
  ASSERT_TRUE(cryptoInit());
  Key responderPub = publicFrom(fixed(0x22));
  auto init = unhex(kInitiation);
  CookieChecker checker;
  checker.init(responderPub);
  CookieGenerator generator;
  generator.init(responderPub);
  SteadyTime now{};
  std::array<uint8_t, 6> from{10, 0, 0, 1, 0, 80}, other{10, 0, 0, 2, 0, 80};
  generator.addMacs(init.data(), init.size(), now);
  // No cookie is held yet, so the generator wrote a zero mac2, which cannot match.
  EXPECT_FALSE(checker.checkMac2(init.data(), init.size(), from, now));
  uint8_t reply[cookie::kSize];
  // The real path draws a random secret and nonce, so only the round trip can be checked.
  checker.createReply(init.data(), init.size(), 1, from, kTypeCookie, now, reply);
  ASSERT_TRUE(generator.consumeReply(reply, now));
  generator.addMacs(init.data(), init.size(), now);
  EXPECT_TRUE(checker.checkMac2(init.data(), init.size(), from, now));
  // The same message from another address gets another cookie key, so mac2 fails.
  EXPECT_FALSE(checker.checkMac2(init.data(), init.size(), other, now));
}

}  // namespace
}  // namespace wg
