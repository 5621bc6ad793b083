/*
 * Formats and logs exceptions that nothing else caught, with the stack at the logging point, and
 * installs a terminate handler that logs once before aborting.
 */
#include "app/model/unhandled.h"

#include <cstdlib>
#include <exception>

#include "app/model/log.h"
#include "base/stack_trace.h"

namespace app {

void logUnhandled(const QString& what) {
  log(QString::fromUtf8(kUnhandledPrefix) + what + u'\n' +
      QString::fromStdString(base::stackTrace()));
}

QString currentExceptionText() {
  try {
    // Rethrows the exception in flight so its type can be tested.
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("неизвестная ошибка");
  }
}

void installTerminateLogger() {
  std::set_terminate([] {
    // Terminate can run with no exception in flight; that case gets a fixed text.
    if (std::current_exception()) {
      logUnhandled(currentExceptionText());
    } else {
      logUnhandled(QStringLiteral("аварийное завершение"));
    }
    std::abort();
  });
}

}  // namespace app
