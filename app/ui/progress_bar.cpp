/*
 * A 6-pixel rounded track that shows either a clamped fraction or a sweeping segment.
 * `setProgress(nullopt)` switches to the sweep and any value switches back. The LoopAnimation runs
 * only while it is wanted, and `paintEvent` reads its phase.
 */
#include "app/ui/progress_bar.h"

#include <QPainter>

#include "app/ui/loop_animation.h"
#include "app/ui/theme.h"

namespace ui {

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent), sweep_(new LoopAnimation(this, 1400)) {
  setFixedHeight(6);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // It starts with no fraction, so the sweep is wanted from the start.
  sweep_->setWanted(true);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ProgressBar::setProgress(std::optional<qreal> fraction) {
  fraction_ = fraction;
  // The loop runs only in the unknown case; a known fraction stops it.
  sweep_->setWanted(!fraction);
  update();
}

bool ProgressBar::animating() const {
  return sweep_->isRunning();
}

void ProgressBar::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect());
  const qreal radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.surfaceAlt);
  painter.drawRoundedRect(track, radius, radius);
  painter.setBrush(p.primary);
  // The clip keeps the sweeping segment inside the track when it is partly off either end.
  painter.setClipRect(track);
  if (fraction_) {
    painter.drawRoundedRect(
        QRectF(0, 0, track.width() * qBound<qreal>(0, *fraction_, 1), track.height()), radius,
        radius);
    return;
  }
  const qreal segment = track.width() * 0.35;
  // At phase 0 the segment sits fully left of the track, at 1 fully right. Example: width 200
  // gives a segment of 70 and x = -70 + 270 × phase, so x = 65 at phase 0.5.
  const qreal x = -segment + (track.width() + segment) * sweep_->phase();
  painter.drawRoundedRect(QRectF(x, 0, segment, track.height()), radius, radius);
}

}  // namespace ui
