// Errors that escape every handler: logged with one prefix, and the app keeps running.
#pragma once

#include <QString>
#include <cstdlib>
#include <exception>

#include "app/model/log.h"

namespace app {

inline constexpr char kUnhandledPrefix[] = "veltrano: необработанная ошибка: ";

inline void logUnhandled(const QString& what) {
  log(QString::fromUtf8(kUnhandledPrefix) + what);
}

// The text of the exception being handled; call only inside a catch block.
inline QString currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("неизвестная ошибка");
  }
}

// Runs f and logs whatever it throws instead of letting it escape; returns whether f completed.
template <class F>
bool runGuarded(F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    logUnhandled(currentExceptionText());
    return false;
  }
}

// The last resort: an exception thrown where nothing can catch it (a noexcept function, a thread
// without a handler) is logged before the run-time ends the process.
inline void installTerminateLogger() {
  std::set_terminate([] {
    if (std::current_exception()) {
      logUnhandled(currentExceptionText());
    } else {
      logUnhandled(QStringLiteral("аварийное завершение"));
    }
    std::abort();
  });
}

}  // namespace app
