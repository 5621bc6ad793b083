/*
 * Chains start-up steps and races each one against a single-shot timer, so a step that fails,
 * throws or hangs is logged and the chain still goes on. runStartup nests the settings and window
 * steps, then starts the root under runGuarded.
 */
#include "app/model/startup.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

#include "app/model/log.h"
#include "app/model/unhandled.h"
#include "base/stack_trace.h"

namespace app {

void runStartupStep(const QString& label, StepAction action, std::function<void()> next,
                    int timeoutMs) {
  // The timer and the step's callback share this flag; whichever calls finish first clears it, so
  // next runs once.
  auto pending = std::make_shared<bool>(true);
  auto finish = [pending, label, next](const QString& error) {
    if (!*pending) return;
    *pending = false;
    if (!error.isEmpty()) {
      log(QString::fromUtf8(kStartupLogPrefix) + label + ": " + error + u'\n' +
          QString::fromStdString(base::stackTrace()));
    }
    next();
  };
  // The application object owns the timer, not the step, so the timer still fires after a step has
  // finished; finish then returns at once.
  QTimer::singleShot(timeoutMs, QCoreApplication::instance(), [finish, timeoutMs] {
    finish(QStringLiteral("не завершился за %1 с").arg(timeoutMs / 1000.0));
  });
  try {
    action(finish);
  } catch (...) {
    finish(currentExceptionText());
  }
}

void runStartup(StartupSequence sequence) {
  auto steps = std::make_shared<StartupSequence>(std::move(sequence));
  runStartupStep(
      QStringLiteral("настройки"), steps->settings,
      [steps] {
        runStartupStep(
            QStringLiteral("окно"), steps->window, [steps] { runGuarded(steps->startRoot); },
            steps->stepTimeoutMs);
      },
      steps->stepTimeoutMs);
}

}  // namespace app
