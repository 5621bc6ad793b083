// glibc's backtrace() walks the stack; dladdr() names the module of each address.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/stack_trace.h"

namespace base {
namespace {

// Captures at most 32 addresses; deeper frames are dropped, and since the first is skipped, at
// most 31 lines come out.
constexpr int kMaxFrames = 32;

std::string hex(uintptr_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%jx", static_cast<uintmax_t>(v));
  return text;
}

std::string frameText(void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname)
    return "  at " + hex(reinterpret_cast<uintptr_t>(address));
  std::string module = info.dli_fname;
  // Keeps only the file name. With no slash, rfind gives npos and npos + 1 wraps to 0, so the
  // whole name stays.
  module = module.substr(module.rfind('/') + 1);
  std::string text =
      "  at " + module + "+" +
      hex(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
  if (info.dli_sname) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    // Uses the demangled name when __cxa_demangle succeeds (status 0); otherwise it prints the raw
    // symbol, as for a C function.
    text += " (" + std::string(status == 0 && demangled ? demangled.get() : info.dli_sname) + ")";
  }
  return text;
}

}  // namespace

std::string stackTrace() {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::string lines;
  // Starts at 1 because frame 0 is stackTrace itself.
  for (int i = 1; i < count; ++i) {  // from the caller on
    if (!lines.empty()) lines += '\n';
    lines += frameText(frames[i]);
  }
  return lines;
}

}  // namespace base
