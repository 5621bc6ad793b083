/*
 * Checks that the Windows lookup passes the name's GUID in text form to the callback and returns
 * the callback's LUID unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/tun/adapter_guid.h"

namespace platform {
namespace {

TEST(FindAdapter, AsksForTheLuidOfTheNamesGuid) {
  std::string asked;
  auto luid = findAdapter("veltrano-tcp", [&](std::string_view guid) -> base::Result<Luid> {
    asked = guid;
    return Luid{42};
  });
  ASSERT_TRUE(luid);
  EXPECT_EQ(*luid, 42u);
  EXPECT_EQ(asked, "{748C6D04-9CAB-ADDE-840D-4C5B49325413}");
}

}  // namespace
}  // namespace platform
