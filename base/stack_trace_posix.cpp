// glibc's backtrace() walks the stack; dladdr() names the module of each address.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <QFileInfo>
#include <QStringList>
#include <cstdlib>
#include <memory>

#include "app/model/stack_trace.h"

namespace app {
namespace {

constexpr int kMaxFrames = 32;

QString frameText(void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) {
    return QStringLiteral("  at 0x%1").arg(quintptr(address), 0, 16);
  }
  QString text = QStringLiteral("  at %1+0x%2")
                     .arg(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName())
                     .arg(quintptr(address) - quintptr(info.dli_fbase), 0, 16);
  if (info.dli_sname) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    text += QStringLiteral(" (%1)").arg(
        QString::fromUtf8(status == 0 && demangled ? demangled.get() : info.dli_sname));
  }
  return text;
}

}  // namespace

QString stackTrace() {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  QStringList lines;
  for (int i = 1; i < count; ++i) lines.append(frameText(frames[i]));  // from the caller on
  return lines.join(u'\n');
}

}  // namespace app
