/*
 * Turns a Windows error number into an Error holding the system's message, trimmed of trailing
 * line breaks and spaces. It falls back to a Russian text with the number when the system has no
 * message.
 */
#include <windows.h>

#include "base/error.h"
#include "base/utf.h"

namespace base {

Error systemError(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : L"";
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buf, which must be released with
  // LocalFree.
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"системная ошибка " + std::to_wstring(code);
  return Error(toUtf8(text), code);
}

Error lastSystemError() {
  return systemError(static_cast<int>(GetLastError()));
}

}  // namespace base
