// RtlCaptureStackBackTrace walks the stack; GetModuleHandleEx names the module of each address.
#include <windows.h>

#include <QFileInfo>
#include <QStringList>

#include "app/model/stack_trace.h"

namespace app {
namespace {

constexpr int kMaxFrames = 32;

QString frameText(void* address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH];
  DWORD length = 0;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      (length = GetModuleFileNameW(module, path, MAX_PATH)) == 0) {
    return QStringLiteral("  at 0x%1").arg(quintptr(address), 0, 16);
  }
  return QStringLiteral("  at %1+0x%2")
      .arg(QFileInfo(QString::fromWCharArray(path, int(length))).fileName())
      .arg(quintptr(address) - quintptr(module), 0, 16);
}

}  // namespace

QString stackTrace() {
  void* frames[kMaxFrames];
  // from the caller on
  const int count = RtlCaptureStackBackTrace(1, kMaxFrames, frames, nullptr);
  QStringList lines;
  for (int i = 0; i < count; ++i) lines.append(frameText(frames[i]));
  return lines.join(u'\n');
}

}  // namespace app
