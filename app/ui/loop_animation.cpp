/*
 * Runs a repeating 0-to-1 phase with a QVariantAnimation that loops forever, storing each value in
 * phase_ and repainting the owner. sync starts the animation only when it is wanted and the owner
 * is visible, and stops it otherwise. sync runs on setWanted and on the owner's Show and Hide
 * events, which an event filter catches. Every restart resumes from the stored phase rather than
 * from zero.
 */
#include "app/ui/loop_animation.h"

#include <QEvent>
#include <QWidget>

namespace ui {

LoopAnimation::LoopAnimation(QWidget* owner, int periodMs) : QObject(owner), owner_(owner) {
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setDuration(periodMs);
  // A loop count of -1 makes the animation repeat until it is stopped.
  animation_.setLoopCount(-1);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    phase_ = value.toReal();
    owner_->update();
  });
  owner->installEventFilter(this);
}

void LoopAnimation::setWanted(bool wanted) {
  wanted_ = wanted;
  sync();
}

void LoopAnimation::setPeriod(int periodMs) {
  if (animation_.duration() == periodMs) return;
  // Keep the phase continuous across a change of speed.
  const qreal phase = phase_;
  const bool running = isRunning();
  animation_.stop();
  animation_.setDuration(periodMs);
  if (running) {
    animation_.start();
    // The stored phase is turned into a time in the new period; for example, phase 0.25 with a new
    // period of 800 ms resumes at 200 ms.
    animation_.setCurrentTime(static_cast<int>(phase * periodMs));
  }
}

bool LoopAnimation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == owner_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) sync();
  return false;
}

void LoopAnimation::sync() {
  const bool run = wanted_ && owner_->isVisible();
  // When the state already matches, sync does nothing, so repeated Show events do not restart the
  // animation.
  if (run == isRunning()) return;
  if (run) {
    animation_.start();
    animation_.setCurrentTime(static_cast<int>(phase_ * animation_.duration()));
  } else {
    animation_.stop();
    // phase_ is kept for the next start, and the repaint lets the owner draw its stopped look.
    owner_->update();
  }
}

}  // namespace ui
