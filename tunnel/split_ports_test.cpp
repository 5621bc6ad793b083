#include <gtest/gtest.h>

#include "tunnel/api.h"

namespace tunnel {
namespace {

TEST(splitPorts, TrimsDropsEmptyAndKeepsOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"51820 , ,443", {"51820", "443"}},
      {"51820, 443,8443", {"51820", "443", "8443"}},
      {"", {}},
      {" , ,", {}},
      {"\t7\t", {"7"}},
      {"abc,1", {"abc", "1"}},  // items are not validated
  };
  for (const auto& c : cases) EXPECT_EQ(splitPorts(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tunnel
