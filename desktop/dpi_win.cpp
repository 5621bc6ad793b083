/*
 * Handles the process's DPI setup and window placement. usePerMonitorDpiAwareness tries the
 * per-monitor v2 context and falls back to v1 only when v2 is refused. It then reports the outcome
 * through isPerMonitorDpiAware, which queries the calling thread's awareness context. Both look up
 * their user32 entry points at run time through user32Function; a missing function means nothing
 * is set and the thread reads as not per-monitor aware. placeWindow scales logical coordinates by
 * the nearest monitor's effective DPI over 96 and passes the result to SetWindowPos.
 */
#include <windows.h>

#include <shellscalingapi.h>

#include <cmath>

#include "desktop/dpi.h"

namespace desktop::win {
namespace {

// Looked up at run time: the functions appeared in Windows 10 1607.
template <class Fn>
Fn user32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  // Yields null when user32 is not loaded or lacks the name; the cast through void* turns the
  // FARPROC into the requested pointer type.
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

bool placeWindow(void* window, int x, int y, int width, int height) {
  UINT dpiX = USER_DEFAULT_SCREEN_DPI, dpiY = USER_DEFAULT_SCREEN_DPI;
  HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  // A failed query falls back to 96, so every value passes through unscaled.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) dpiX = dpiY = 96;
  const auto scaled = [](int value, UINT dpi) {
    // At 144 DPI a width of 800 becomes lround(800 * 144 / 96) = 1200; at 120 DPI an x of 101
    // gives 126.25, which rounds to 126.
    return static_cast<int>(std::lround(value * double(dpi) / USER_DEFAULT_SCREEN_DPI));
  };
  // The flags keep the window's stacking order and activation unchanged; the result is true when
  // SetWindowPos succeeds.
  return SetWindowPos(static_cast<HWND>(window), nullptr, scaled(x, dpiX), scaled(y, dpiY),
                      scaled(width, dpiX), scaled(height, dpiY),
                      SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

}  // namespace desktop::win
