#include "desktop/secure_store_credentials.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace desktop::win {
namespace {

// A target of this test process only, removed at the end.
class Credentials : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(deleteCredential(target)); }
  const std::string target = "veltrano-test/" + std::to_string(GetCurrentProcessId());
};

TEST_F(Credentials, MissingTargetReadsAsNothingAndDeletesCleanly) {
  auto value = readCredential(target);
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_FALSE(*value);
  EXPECT_TRUE(deleteCredential(target));
}

TEST_F(Credentials, ValuesOfEveryLengthRoundTrip) {
  // around the 2560-byte limit of one credential, with Cyrillic and a NUL inside
  for (size_t length : {0u, 1u, 2559u, 2560u, 2561u, 5120u, 7000u}) {
    std::string value;
    for (size_t i = 0; value.size() < length; ++i) value += (i % 7 == 0) ? "\xd0\xaf" : "a";
    value.resize(length);
    if (length > 10) value[10] = '\0';
    ASSERT_TRUE(writeCredential(target, value)) << length;
    auto read = readCredential(target);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_TRUE(*read) << length;
    EXPECT_EQ(**read, value) << length;
  }
}

TEST_F(Credentials, ShorterValueReplacesLongerOneAndDeleteRemovesEveryPart) {
  ASSERT_TRUE(writeCredential(target, std::string(6000, 'x')));
  ASSERT_TRUE(writeCredential(target, "[interface]\nkey=1"));
  EXPECT_EQ(readCredential(target).value(), "[interface]\nkey=1");
  // no continuation of the long value is left behind
  EXPECT_FALSE(readCredential(target + "#1").value());

  ASSERT_TRUE(writeCredential(target, std::string(6000, 'y')));
  ASSERT_TRUE(deleteCredential(target));
  EXPECT_FALSE(readCredential(target).value());
  EXPECT_FALSE(readCredential(target + "#1").value());
  EXPECT_FALSE(readCredential(target + "#2").value());
}

}  // namespace
}  // namespace desktop::win
