/*
 * Hands out one process-wide SystemClock, built on first use.
 */
#include "base/clock.h"

namespace base {

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace base
