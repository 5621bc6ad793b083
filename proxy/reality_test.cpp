// The session-ID token and the certificate check, on the worked example of the protocol note
// (computed there with two independent crypto implementations).
#include "proxy/reality.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "proxy/tls13_test_server.h"
#include "proxy/tls13_test_util.h"

namespace proxy::reality {
namespace {

using tls13::Bytes;
using tls13::testing::hex;
using tls13::testing::toHex;

// A small TLS 1.3 hello with a zero session ID; its random is 00 01 .. 1f.
constexpr const char* kHello =
    "010000a50303000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "000213010100005a0000001500130000107777772e6578616d706c652e74657374000a0004"
    "0002001d000d000400020403002b0003020304003300260024001d00208520f0098930a754"
    "748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
constexpr const char* kAuthKey = "68e5a4d6fbfc0f93477d737fbdd45bd5f81578fbd172327b6db8e963e2ba4a3c";
// RFC 8032 test 1.
constexpr const char* kEd25519Private =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kEd25519Public =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

const TokenFields kFields{
    {26, 9, 8}, 1'790'000'000, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

TEST(RealityToken, MatchesTheWorkedExample) {
  Bytes hello = hex(kHello);
  ASSERT_EQ(hello.size(), 169u);
  EXPECT_EQ(toHex(tokenPlaintext(kFields)), "1a0908006ab13b800123456789abcdef");
  tls13::Secret key = authKey(hex(kShared), Bytes(hello.begin() + 6, hello.begin() + 38));
  EXPECT_EQ(toHex(key.view()), kAuthKey);

  ASSERT_TRUE(sealSessionId(hello, key.view(), kFields));
  EXPECT_EQ(toHex(std::span(hello).subspan(39, 32)),
            "1617c9d1673838a1361002d9a21507bfac790ba9c203a4afd5dd44cf3be7154e");
  // The rest of the hello is untouched.
  Bytes original = hex(kHello);
  EXPECT_TRUE(std::equal(hello.begin() + 71, hello.end(), original.begin() + 71));

  // The server's side opens it again; a changed byte anywhere in the hello and it does not.
  auto opened = openSessionId(hello, key.view());
  ASSERT_TRUE(opened);
  EXPECT_EQ(toHex(*opened), "1a0908006ab13b800123456789abcdef");
  hello[100] ^= 1;
  EXPECT_FALSE(openSessionId(hello, key.view()));
}

TEST(RealityToken, SealingNeedsAZeroSessionIdOfThirtyTwoBytes) {
  Bytes hello = hex(kHello);
  hello[50] = 1;
  EXPECT_FALSE(sealSessionId(hello, hex(kAuthKey), kFields));
  Bytes shortId = hex(kHello);
  shortId[38] = 16;
  EXPECT_FALSE(sealSessionId(shortId, hex(kAuthKey), kFields));
}

TEST(RealityCertificate, AcceptsOnlyTheHmacOfItsKey) {
  EXPECT_EQ(toHex(tls13::hmacSha512(hex(kAuthKey), hex(kEd25519Public)).view()),
            "b393ce0d664a88657f0d1b8bef84cb8281b3f980e66c4d3bdb40aaf948bc0b67"
            "668fb1cff4e8517a58478e0430ac6253bd6f43b58706b8fca5e5fe1a4edc2259");
  auto certificate = tls13::testing::realityCertificate(hex(kEd25519Private), hex(kAuthKey));
  ASSERT_TRUE(certificate);
  auto key = checkCertificate(*certificate, hex(kAuthKey));
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(toHex(*key), kEd25519Public);

  // Another AuthKey (the hello went to the real site), a changed signature, or no certificate.
  Bytes otherKey = hex(kAuthKey);
  otherKey[0] ^= 1;
  auto refused = checkCertificate(*certificate, otherKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kNotAuthenticated);
  Bytes changed = *certificate;
  changed.back() ^= 1;
  EXPECT_FALSE(checkCertificate(changed, hex(kAuthKey)));
  EXPECT_FALSE(
      checkCertificate(Bytes(certificate->begin(), certificate->end() - 10), hex(kAuthKey)));
  EXPECT_FALSE(checkCertificate({}, hex(kAuthKey)));
}

TEST(RealityCertificate, RefusesAKeyThatIsNotEd25519) {
  // A real site's certificate: self-signed P-256, whatever its signature bytes.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  ASSERT_TRUE(key && cert);
  X509_set_pubkey(cert.get(), key.get());
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  Bytes der(static_cast<size_t>(i2d_X509(cert.get(), nullptr)));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  auto refused = checkCertificate(der, hex(kAuthKey));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kNotAuthenticated);
}

}  // namespace
}  // namespace proxy::reality
