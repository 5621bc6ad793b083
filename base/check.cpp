/*
 * Reports a failed DCHECK as file, line and condition on stderr, flushes, then aborts.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
