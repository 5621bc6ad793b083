#include <gtest/gtest.h>

#include "tunnel/api.h"

namespace tunnel {
namespace {

TEST(splitPorts, TrimsDropsEmptyAndUnusableKeepsOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"51820 , ,443", {"51820", "443"}},
      {"51820, 443,8443", {"51820", "443", "8443"}},
      {"", {}},
      {" , ,", {}},
      {"\t7\t", {"7"}},
      {"abc,1", {"abc", "1"}},  // a bad number is the device's to refuse
      {"\u00a051820\u3000,443\u2009", {"51820", "443"}},
      // anything that would add lines or keys to the device's settings text is skipped
      {"443\nprivate_key=00,8443", {"8443"}},
      {"51820=1,443\r", {"443"}},
      {std::string("53\0", 3) + ",443", {"443"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitPorts(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tunnel
