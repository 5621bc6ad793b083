#include <gtest/gtest.h>

#include "platform/firewall/firewall.h"

namespace platform {
namespace {

// Wine has no filtering platform: enabling must fail with a readable error, not crash, and a
// failed enable must leave the switch off so a later one can try again.
TEST(WinFirewall, EnableFailsCleanlyOrInstallsOnce) {
  auto fw = createFirewall();
  auto st = fw->enable(1, {Addr::v4(10, 8, 0, 1)});
  if (st) {
    EXPECT_FALSE(fw->enable(1, {}));
    fw->disable();
  } else {
    EXPECT_FALSE(st.error().text().empty());
  }
  fw->disable();
  auto again = fw->enable(1, {});
  EXPECT_EQ(again.has_value(), st.has_value());
}

}  // namespace
}  // namespace platform
