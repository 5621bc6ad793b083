// Errors that escape every handler: logged with one prefix and the stack, and the app keeps
// running.
#pragma once

#include <QString>

namespace app {

inline constexpr char kUnhandledPrefix[] = "veltrano: необработанная ошибка: ";

// Logs the prefix, `what` and then the stack of the caller.
void logUnhandled(const QString& what);

// The text of the exception being handled; call only inside a catch block.
QString currentExceptionText();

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
void installTerminateLogger();

}  // namespace app
