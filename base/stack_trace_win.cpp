// RtlCaptureStackBackTrace walks the stack; GetModuleHandleEx names the module of each address.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "base/stack_trace.h"
#include "base/utf.h"

namespace base {
namespace {

// Deeper stacks are cut off at this many frames, counted from stackTrace's caller.
constexpr int kMaxFrames = 32;

// Prints the value as lowercase hex after 0x; 24 chars hold 0x, 16 digits and the terminator.
std::string hex(uintptr_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string frameText(void* address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH];
  DWORD length = 0;
  // With FROM_ADDRESS the address is looked up as a pointer inside a loaded module, and
  // UNCHANGED_REFCOUNT leaves no reference to release. When either call fails, the frame is shown
  // as a bare address.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      (length = GetModuleFileNameW(module, path, MAX_PATH)) == 0) {
    return "  at " + hex(reinterpret_cast<uintptr_t>(address));
  }
  std::string name = toUtf8(std::wstring_view(path, length));
  // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name stays.
  name = name.substr(name.find_last_of("\\/") + 1);
  // The offset is taken from the module base: a base of 0x7ff600000000 and an address of
  // 0x7ff600001234 print as "name+0x1234".
  return "  at " + name + "+" +
         hex(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module));
}

}  // namespace

std::string stackTrace() {
  void* frames[kMaxFrames];
  // from the caller on
  const int count = RtlCaptureStackBackTrace(1, kMaxFrames, frames, nullptr);
  std::string lines;
  for (int i = 0; i < count; ++i) {
    // Frames are separated by newlines, with none after the last one.
    if (!lines.empty()) lines += '\n';
    lines += frameText(frames[i]);
  }
  return lines;
}

}  // namespace base
