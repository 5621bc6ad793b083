#include <gtest/gtest.h>

#include "platform/tun/adapter_guid.h"

namespace platform {
namespace {

TEST(FindAdapter, LooksTheNameUpWithoutAGuid) {
  // Fails the test if it is ever called.
  LuidFromGuid never = [](std::string_view) -> base::Result<Luid> {
    ADD_FAILURE() << "Linux adapters have no GUID";
    return base::fail("нет GUID");
  };
  // Checks that the Linux lookup never calls the GUID callback, finds the loopback interface at
  // index 1, and fails on an unknown name.
  auto lo = findAdapter("lo", never);
  ASSERT_TRUE(lo) << lo.error().text();
  EXPECT_EQ(*lo, 1u);
  auto missing = findAdapter("veltrano-none", never);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "нет сетевого адаптера veltrano-none");
}

}  // namespace
}  // namespace platform
