/*
 * Reads the user's app theme from the registry and sets a window's caption style through the
 * desktop window manager. applyTitleBarTheme feeds the reader's value into the setter, and
 * isColorizationChange tells a native event filter when to call it again.
 */
#include <windows.h>

#include <dwmapi.h>

#include "desktop/theme.h"

namespace desktop::win {
namespace {

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE since Windows 10 20H1
constexpr unsigned kColorizationChanged = 0x0320;  // WM_DWMCOLORIZATIONCOLORCHANGED

}  // namespace

std::optional<std::uint32_t> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD limits the read to a 32-bit number, so a text value fails here and becomes
  // nullopt.
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme",
                            RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool setDarkTitleBar(void* hwnd, bool dark) {
  BOOL on = dark ? TRUE : FALSE;
  return SUCCEEDED(
      DwmSetWindowAttribute(static_cast<HWND>(hwnd), kImmersiveDarkMode, &on, sizeof(on)));
}

std::optional<bool> applyTitleBarTheme(void* hwnd) {
  std::optional<std::uint32_t> light = appsUseLightTheme();
  if (!light) return std::nullopt;
  // Only 0 means dark; 1, 2 and 7 all give a light caption.
  bool dark = *light == 0;
  setDarkTitleBar(hwnd, dark);
  return dark;
}

bool isColorizationChange(const void* msg) {
  return static_cast<const MSG*>(msg)->message == kColorizationChanged;
}

}  // namespace desktop::win
