#include <gtest/gtest.h>

#include "platform/net/net.h"

namespace platform {
namespace {

// Wine has the route table; route writes and interface rows are not there, and must fail
// cleanly rather than crash.
TEST(WinNet, ReadsTheRouteTableAndFailsCleanlyWhereTheSystemLacksAFunction) {
  auto net = createNet();
  auto table = net->routes4();
  ASSERT_TRUE(table) << table.error().text();
  for (const Route& r : *table) EXPECT_TRUE(r.dest.addr.isV4());
  auto bad = net->luidFromGuid("not a guid");
  EXPECT_FALSE(bad);
  auto st = net->setDns(0, {Addr::v4(10, 8, 0, 1)});
  EXPECT_FALSE(st);  // no adapter 0, or no such function
  if (!st) {
    EXPECT_FALSE(st.error().text().empty());
  }
}

TEST(WinNet, ResolvesLiterals) {
  auto a = resolveHost("127.0.0.1");
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_FALSE(a->empty());
  EXPECT_EQ(a->front().text(), "127.0.0.1");
}

}  // namespace
}  // namespace platform
