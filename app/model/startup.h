// Start-up: each step is bounded in time; a step that fails or hangs is logged and skipped.
#pragma once

#include <QString>
#include <functional>

namespace app {

inline constexpr int kStartupStepTimeoutMs = 6000;
inline constexpr char kStartupLogPrefix[] = "veltrano: старт, ";

// A step reports its end through `done`: an empty text for success, else the failure's text.
using StepDone = std::function<void(const QString& error)>;
using StepAction = std::function<void(StepDone done)>;

// Starts `action` and calls `next` exactly once: when the action ends or after `timeoutMs`,
// whichever is first. A failure, a throw or the time-out logs "veltrano: старт, " + label + ": "
// + the failure's text and the stack. A timed-out action is not cancelled; its later end is
// ignored.
void runStartupStep(const QString& label, StepAction action, std::function<void()> next,
                    int timeoutMs = kStartupStepTimeoutMs);

struct StartupSequence {
  StepAction settings;              // "настройки"
  StepAction window;                // "окно"
  std::function<void()> startRoot;  // then the app root
  int stepTimeoutMs = kStartupStepTimeoutMs;
};

// Runs the steps in order, each awaited before the next, then starts the root.
void runStartup(StartupSequence sequence);

}  // namespace app
