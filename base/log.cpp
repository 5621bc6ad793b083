#include "base/log.h"

#include <mutex>

namespace base {
namespace {

struct Log {
  std::mutex mu;
  LogSink sink;
};

Log& theLog() {
  static Log log;
  return log;
}

}  // namespace

void setLogSink(LogSink sink) {
  Log& l = theLog();
  std::lock_guard lock(l.mu);
  l.sink = std::move(sink);
}

void log(std::string_view event) {
  Log& l = theLog();
  std::lock_guard lock(l.mu);
  if (!l.sink) return;
  try {
    l.sink(event);
  } catch (...) {
    // A log that cannot be written must not take down what it reports on.
  }
}

}  // namespace base
