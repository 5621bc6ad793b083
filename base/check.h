// Invariants stated in the code: checked in Debug and sanitizer builds, gone from release builds.
#pragma once

namespace base {

// Reports the broken invariant on standard error and aborts.
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

}  // namespace base

#if defined(VELTRANO_CHECKS)
#define DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::base::checkFailed(#condition, __FILE__, __LINE__))
#else
// Still compiled, never evaluated: a check cannot rot in release builds.
#define DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif
