/*
 * Draws a sparkline of the stored samples, scaled to their own maximum and right-aligned so the
 * newest sample sits at the right edge. setSamples replaces the samples and asks for a repaint.
 * Nothing is drawn with fewer than two samples or a maximum of zero or less.
 */
#include "app/ui/speed_chart.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/ui/theme.h"

namespace ui {
namespace {

constexpr int kSlots = 60;

}  // namespace

SpeedChart::SpeedChart(QWidget* parent) : QWidget(parent) {
  setFixedSize(180, 26);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void SpeedChart::setSamples(const QList<qreal>& samples) {
  samples_ = samples;
  update();
}

void SpeedChart::paintEvent(QPaintEvent*) {
  if (samples_.size() < 2) return;
  const qreal top = *std::max_element(samples_.begin(), samples_.end());
  if (top <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // With the fixed width of 180, the step is 178 / 59, about 3.02 px per sample.
  const qreal step = (width() - 2.0) / (kSlots - 1);
  // For 10 samples, x0 = 179 − 9 × 3.02 ≈ 151.8.
  const qreal x0 = width() - 1.0 - step * (samples_.size() - 1);  // newest sample at the right edge
  const qreal h = height() - 3.0;
  QPainterPath line;
  for (int i = 0; i < samples_.size(); ++i) {
    // The largest sample lands at y 1.5 and a zero at 24.5; the 1.5 px margins keep the 1.6 px pen
    // inside the widget.
    const QPointF point(x0 + i * step, 1.5 + h * (1 - samples_[i] / top));
    if (i == 0)
      line.moveTo(point);
    else
      line.lineTo(point);
  }
  // The fill follows the line, then runs down to the bottom edge and back to the first sample's x.
  QPainterPath area = line;
  area.lineTo(width() - 1.0, height());
  area.lineTo(x0, height());
  area.closeSubpath();
  const QColor color = colors().success;
  QLinearGradient fill(0, 0, 0, height());
  QColor upper = color;
  upper.setAlphaF(0.28);
  QColor lower = color;
  lower.setAlphaF(0);
  fill.setColorAt(0, upper);
  fill.setColorAt(1, lower);
  painter.fillPath(area, fill);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(line);
}

}  // namespace ui
