// The primitives as wrapped, against the standards' own vectors, and the key schedule against
// RFC 8448's simple 1-RTT handshake.
#include "proxy/tls13_crypto.h"

#include <gtest/gtest.h>

#include "proxy/tls13_key_schedule.h"
#include "proxy/tls13_test_util.h"

namespace proxy::tls13 {
namespace {

using testing::hex;
using testing::toHex;

// fromPrivate gets the raw private bytes, so equal output shows that the clamping, the public-key
// derivation and agree all match the standard.
TEST(Tls13Crypto, X25519MatchesRfc7748) {
  // Section 5.2, the first single-step vector.
  auto key = X25519Key::fromPrivate(
      hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
  ASSERT_TRUE(key);
  auto product =
      key->agree(hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(product);
  EXPECT_EQ(toHex(product->view()),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Section 6.1, Alice and Bob.
  auto alice = X25519Key::fromPrivate(
      hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = X25519Key::fromPrivate(
      hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  // Each Result converts to bool, so both keys are checked before either is dereferenced.
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(toHex(alice->publicKey()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob->publicKey()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Only Alice's side is computed; the standard gives one shared secret for both directions.
  auto shared = alice->agree(bob->publicKey());
  ASSERT_TRUE(shared);
  EXPECT_EQ(toHex(shared->view()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  // A peer key of small order gives the all-zero secret: refused.
  EXPECT_FALSE(alice->agree(Bytes(32, 0)));
  // A peer key one byte short must also be refused.
  EXPECT_FALSE(alice->agree(Bytes(31, 9)));
}

// Expanding to 42 bytes, which is not a multiple of SHA-256's 32, means the output is one full
// HMAC block plus 10 bytes of a second, so the truncation of the last block is tested too.
TEST(Tls13Crypto, HkdfMatchesRfc5869) {
  // Appendix A.1.
  Secret prk = hkdfExtract(HashKind::sha256, hex("000102030405060708090a0b0c"), Bytes(22, 0x0b));
  EXPECT_EQ(toHex(prk.view()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  Secret okm = hkdfExpand(HashKind::sha256, prk.view(), hex("f09d82478f0519d27ef4"), 42);
  EXPECT_EQ(toHex(okm.view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Tls13Crypto, HmacSha512MatchesRfc4231) {
  // Test case 2.
  std::string_view data = "what do ya want for nothing?";
  // The four-byte key is shorter than the block and the message is 28 bytes. The 64-byte result
  // shows as 128 hex digits over two literals.
  Secret mac = hmacSha512(Bytes{'J', 'e', 'f', 'e'}, Bytes(data.begin(), data.end()));
  EXPECT_EQ(toHex(mac.view()),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

// RFC 8032's first test signs the empty message, so an empty span is passed.
TEST(Tls13Crypto, Ed25519VerifiesRfc8032TestOne) {
  Bytes key = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Bytes signature =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
          "1cf9b"
          "46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519Verify(key, {}, signature));
  // One flipped bit inside the 64-byte signature must make verification fail.
  signature[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(key, {}, signature));
  // A one-byte key and signature, both of the wrong size, must give false rather than fault.
  EXPECT_FALSE(ed25519Verify(key, Bytes{0}, hex("00")));
}

// Fields stay hex text and are decoded by hex() at each use; name labels the instance.
struct AeadVector {
  const char* name;
  AeadKind kind;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

// gtest finds PrintTo through argument-dependent lookup and prints only the name in failure
// messages.
void PrintTo(const AeadVector& vector, std::ostream* out) {
  *out << vector.name;
}

class Tls13Aead : public ::testing::TestWithParam<AeadVector> {};

TEST_P(Tls13Aead, SealsAndOpensTheStandardVector) {
  const AeadVector& v = GetParam();
  auto aead = Aead::create(v.kind, hex(v.key));
  ASSERT_TRUE(aead);
  Bytes text = hex(v.plaintext);
  std::array<uint8_t, kAeadTagSize> tag;
  // Sealing works in place, so text keeps its length and holds ciphertext without the tag
  // afterwards.
  ASSERT_TRUE(aead->seal(hex(v.nonce), hex(v.aad), text, tag));
  EXPECT_EQ(toHex(text), std::string(v.ciphertext));
  EXPECT_EQ(toHex(tag), std::string(v.tag));
  // The same key opens it again, in place; one flipped bit of the tag and it does not.
  ASSERT_TRUE(aead->open(hex(v.nonce), hex(v.aad), text, tag));
  EXPECT_EQ(toHex(text), std::string(v.plaintext));
  tag[0] ^= 1;
  // A fresh copy of the ciphertext is needed: text now holds plaintext, and the failed open below
  // leaves its buffer unspecified.
  Bytes again = hex(v.ciphertext);
  EXPECT_FALSE(aead->open(hex(v.nonce), hex(v.aad), again, tag));
}

// With an empty prefix and the lambda's names, each case runs as, for example,
// Tls13Aead.SealsAndOpensTheStandardVector/Chacha20Poly1305.
INSTANTIATE_TEST_SUITE_P(
    , Tls13Aead,
    ::testing::Values(
        // The GCM specification's test cases 2 and 14.
        AeadVector{"Aes128Gcm", AeadKind::aes128gcm, "00000000000000000000000000000000",
                   "000000000000000000000000", "", "00000000000000000000000000000000",
                   "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        AeadVector{"Aes256Gcm", AeadKind::aes256gcm,
                   "0000000000000000000000000000000000000000000000000000000000000000",
                   "000000000000000000000000", "", "00000000000000000000000000000000",
                   "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        // RFC 8439 §2.8.2.
        AeadVector{"Chacha20Poly1305", AeadKind::chacha20poly1305,
                   "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
                   "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7",
                   "4c616469657320616e642047656e746c656d656e206f662074686520636c6173"
                   "73206f66202739393a204966204920636f756c64206f6666657220796f75206f"
                   "6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73"
                   "637265656e20776f756c642062652069742e",
                   "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                   "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                   "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                   "3ff4def08e4b7a9de576d26586cec64b6116",
                   "1ae10b594f09e26a7e902ecbd0600691"}),
    [](const auto& info) { return std::string(info.param.name); });

// RFC 8448 §3: the simple 1-RTT handshake's secrets and keys, from its (EC)DHE secret and
// transcript hashes.
TEST(Tls13KeySchedule, MatchesRfc8448) {
  // The inputs are the shared secret and the transcript hash through ServerHello, as
  // acceptServerHello passes them.
  KeySchedule schedule(HashKind::sha256);
  schedule.setHandshakeSecrets(
      hex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d"),
      hex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8"));
  EXPECT_EQ(toHex(schedule.clientHandshake().view()),
            "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
  EXPECT_EQ(toHex(schedule.serverHandshake().view()),
            "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");
  const Suite suite = *findSuite(kAes128GcmSha256);
  // Under AES-128-GCM, trafficKeys yields a 16-byte key (32 hex digits) and a 12-byte IV (24 hex
  // digits).
  TrafficKeys server = trafficKeys(suite, schedule.serverHandshake().view());
  EXPECT_EQ(toHex(server.key.view()), "3fce516009c21727d0f2e4e86ee403bc");
  EXPECT_EQ(toHex(server.iv.view()), "5d313eb2671276ee13000b30");
  TrafficKeys client = trafficKeys(suite, schedule.clientHandshake().view());
  EXPECT_EQ(toHex(client.key.view()), "dbfaa693d1762c5b666af5d950258d01");
  EXPECT_EQ(toHex(client.iv.view()), "5bd3c71b836e0b76bb73265f");

  // Takes only the hash through the server's Finished. The rest comes from the state set by
  // setHandshakeSecrets, so that call must come first on the same schedule.
  schedule.setApplicationSecrets(
      hex("9608102a0f1ccc6db6250b7b7e417b1a000eaada3daae4777a7686c9ff83df13"));
  EXPECT_EQ(toHex(schedule.clientApplication().view()),
            "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
  EXPECT_EQ(toHex(schedule.serverApplication().view()),
            "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");
}

}  // namespace
}  // namespace proxy::tls13
