#include "base/log.h"

#include <exception>
#include <mutex>
#include <string>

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

void logException(std::string_view context) {
  std::string what = "исключение неизвестного типа";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log(std::string(context) + ": " + what);
}

}  // namespace base
