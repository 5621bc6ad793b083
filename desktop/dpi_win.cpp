#include <windows.h>

#include "desktop/dpi.h"

namespace desktop::win {
namespace {

// Looked up at run time: the functions appeared in Windows 10 1607.
template <class Fn>
Fn user32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

const auto kPerMonitorV2 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(-4);
const auto kPerMonitorV1 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(-3);
constexpr int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE

}  // namespace

bool usePerMonitorDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = user32Function<SetContext>("SetProcessDpiAwarenessContext");
  if (set && !set(kPerMonitorV2)) set(kPerMonitorV1);
  return isPerMonitorDpiAware();
}

bool isPerMonitorDpiAware() {
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using GetAwareness = int(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto context = user32Function<GetContext>("GetThreadDpiAwarenessContext");
  auto awareness = user32Function<GetAwareness>("GetAwarenessFromDpiAwarenessContext");
  return context && awareness && awareness(context()) == kPerMonitorAware;
}

}  // namespace desktop::win
