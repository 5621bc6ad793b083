// System functions looked up at run time: an older Windows (or Wine) that lacks one gets an
// error from the call instead of a program that does not start.
#pragma once

// winsock2 before windows.h, and both before the IP Helper headers that build on them
#include <winsock2.h>

#include <windows.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <string>
#include <type_traits>

#include "base/error.h"

namespace platform {

namespace dyn {
// The function `name` of the system library `dll` (a bare file name), loaded from System32 only;
// or null.
FARPROC find(const wchar_t* dll, const char* name);

// Calls `name` of `dll` as an F; a missing function or a failure code is an error.
template <class F, class... Args>
base::Status call(const wchar_t* dll, const char* name, Args... args) {
  auto* fn = reinterpret_cast<F*>(reinterpret_cast<void*>(find(dll, name)));
  if (!fn) return base::fail(std::string("функция ") + name + " недоступна в этой системе");
  if constexpr (std::is_void_v<std::invoke_result_t<F*, Args...>>) {
    fn(args...);
    return {};
  } else {
    DWORD rc = fn(args...);
    if (rc != NO_ERROR) return base::fail(base::systemError(static_cast<int>(rc)));
    return {};
  }
}
}  // namespace dyn

namespace iphlp {
template <class F, class... Args>
base::Status call(const char* name, Args... args) {
  return dyn::call<F>(L"iphlpapi.dll", name, args...);
}
}  // namespace iphlp

}  // namespace platform
