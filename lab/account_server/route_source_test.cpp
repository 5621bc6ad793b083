// The local address the routes pick, without sending anything.
#include "lab/account_server/route_source.h"

#include <gtest/gtest.h>

TEST(RouteSource, LoopbackAnswersFromLoopbackAndTextIsRefused) {
  EXPECT_EQ(lab::routeSource("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(lab::routeSource("127.3.4.5"), "127.0.0.1");
  EXPECT_EQ(lab::routeSource("not an address"), std::nullopt);
  EXPECT_EQ(lab::routeSource("::1"), std::nullopt);
}
