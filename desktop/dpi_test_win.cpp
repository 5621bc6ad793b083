#include "desktop/dpi.h"

#include <gtest/gtest.h>

namespace desktop::win {
namespace {

TEST(Dpi, ProcessBecomesPerMonitorAware) {
  EXPECT_TRUE(usePerMonitorDpiAwareness());
  EXPECT_TRUE(isPerMonitorDpiAware());
  // a second declaration is refused by the system and keeps the awareness
  EXPECT_TRUE(usePerMonitorDpiAwareness());
  EXPECT_TRUE(isPerMonitorDpiAware());
}

}  // namespace
}  // namespace desktop::win
