/*
 * Attaches a windowed program to a console and points its standard streams at it.
 * detail::attachConsole tries the parent's console first, allocates one only when that fails and a
 * debugger is present, and binds the streams only when one of these succeeded. bindStream leaves a
 * stream alone when its handle has a known file type; otherwise it reopens the stream on the
 * console output device, unbuffered, and registers the new handle as the process's standard
 * handle.
 */
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>

#include "desktop/console.h"

namespace desktop::win {
namespace detail {
namespace {

bool leadsSomewhere(FILE* stream) {
  int fd = _fileno(stream);
  if (fd < 0) return false;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void bindStream(FILE* stream, DWORD which) {
  if (leadsSomewhere(stream)) return;
  FILE* reopened = nullptr;
  if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) return;
  setvbuf(stream, nullptr, _IONBF, 0);
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

void bindStreamsToConsole() {
  bindStream(stdout, STD_OUTPUT_HANDLE);
  bindStream(stderr, STD_ERROR_HANDLE);
  // the C++ streams share the C ones; clear a failure left by writes before the console existed
  std::cout.clear();
  std::cerr.clear();
}

Console attachConsole(const ConsoleCalls& calls) {
  Console result = Console::none;
  if (calls.attachParent()) {
    result = Console::parent;
  } else if (calls.debuggerPresent() && calls.allocate()) {
    result = Console::own;
  }
  if (result != Console::none) calls.bindStreams();
  return result;
}

}  // namespace detail

Console attachConsole() {
  static const detail::ConsoleCalls system{
      [] { return AttachConsole(ATTACH_PARENT_PROCESS) != FALSE; },
      [] { return IsDebuggerPresent() != FALSE; },
      [] { return AllocConsole() != FALSE; },
      detail::bindStreamsToConsole,
  };
  return detail::attachConsole(system);
}

}  // namespace desktop::win
