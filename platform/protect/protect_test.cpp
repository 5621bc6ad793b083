/*
 * Checks that sealing and then opening returns the original for an empty value, text, embedded
 * zero and 0xff bytes, and 5000 bytes.
 */
#include "platform/protect/protect.h"

#include <gtest/gtest.h>

namespace {

TEST(Protect, RoundTripsAnyBytes) {
  const std::string values[] = {"", "token-abc", std::string("a\0b\xff", 4),
                                std::string(5000, 'x')};
  for (const auto& value : values) {
    auto sealed = platform::protectForUser(value);
    ASSERT_TRUE(sealed.has_value());
    auto opened = platform::unprotectForUser(*sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, value);
  }
}

#ifdef _WIN32
// On Windows, the sealed form must not contain the plaintext, and flipping bits in its middle byte
// must make opening fail.
TEST(Protect, SealedBytesHideTheValueAndRejectTampering) {
  auto sealed = platform::protectForUser("secret-conf-PrivateKey");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->find("secret-conf"), std::string::npos);
  std::string broken = *sealed;
  broken[broken.size() / 2] ^= 0x5a;
  EXPECT_FALSE(platform::unprotectForUser(broken).has_value());
}
#endif

}  // namespace
