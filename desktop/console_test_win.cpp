/*
 * Tests the order of console attachment through fake system calls, and the stream-keeping rule
 * against the test's own redirected output. The fake reads its answers from static Calls fields
 * and counts allocations and bindings, which each table row resets before it calls
 * detail::attachConsole. The rows check that a parent console wins without allocating, that a
 * console of its own is allocated only under a debugger, and that streams are bound only when a
 * console was obtained.
 */
#include "desktop/console.h"

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace desktop::win {
namespace {

struct Calls {
  static inline bool parent, debugger, allocates;
  static inline int allocations, binds;
};

const detail::ConsoleCalls kFake{
    [] { return Calls::parent; },
    [] { return Calls::debugger; },
    [] { return ++Calls::allocations, Calls::allocates; },
    [] { ++Calls::binds; },
};

TEST(Console, ParentFirstThenOwnOnlyUnderADebugger) {
  struct Case {
    bool parent, debugger, allocates;
    Console want;
    int allocations, binds;
  } cases[] = {
      {true, true, true, Console::parent, 0, 1}, {true, false, true, Console::parent, 0, 1},
      {false, true, true, Console::own, 1, 1},   {false, true, false, Console::none, 1, 0},
      {false, false, true, Console::none, 0, 0},
  };
  for (const Case& c : cases) {
    Calls::parent = c.parent, Calls::debugger = c.debugger, Calls::allocates = c.allocates;
    Calls::allocations = Calls::binds = 0;
    EXPECT_EQ(detail::attachConsole(kFake), c.want) << c.parent << c.debugger << c.allocates;
    EXPECT_EQ(Calls::allocations, c.allocations);
    EXPECT_EQ(Calls::binds, c.binds);
  }
}

TEST(Console, StreamsThatLeadSomewhereAreKept) {
  // the test's own output is a file or a pipe; binding must not send it elsewhere
  intptr_t out = _get_osfhandle(_fileno(stdout));
  intptr_t err = _get_osfhandle(_fileno(stderr));
  ASSERT_NE(out, -1);
  detail::bindStreamsToConsole();
  EXPECT_EQ(_get_osfhandle(_fileno(stdout)), out);
  EXPECT_EQ(_get_osfhandle(_fileno(stderr)), err);
  EXPECT_GE(std::fprintf(stdout, "%s", ""), 0);
}

}  // namespace
}  // namespace desktop::win
