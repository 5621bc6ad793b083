/*
 * Paints the brand badge from the widget's width: a rounded square with a diagonal gradient of the
 * primary colour, two bracket strokes and four dots. Every coordinate is a fraction of the side s,
 * so any size given to the constructor scales the whole mark. When animated, a LoopAnimation
 * supplies a phase each frame, and each dot's opacity follows a sine wave delayed by a quarter
 * turn per dot.
 */
#include "app/ui/brand_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "app/ui/loop_animation.h"
#include "app/ui/theme.h"

namespace ui {

BrandMark::BrandMark(int size, bool animated, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("[::]"));
  if (animated) {
    // Only animated marks create the animation. motion_ stays null otherwise, and paintEvent then
    // draws fully opaque dots.
    motion_ = new LoopAnimation(this, 2400);
    motion_->setWanted(true);
  }
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void BrandMark::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  const qreal s = box.width();
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, p.primary.lighter(118));
  fill.setColorAt(1, p.primary.darker(125));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, s * 0.28, s * 0.28);

  const QColor ink = p.onPrimary;
  // The stroke never goes below 1.6 px: s = 24 gives 1.56, so 1.6 is used; s = 48 gives 3.12.
  const qreal stroke = qMax<qreal>(1.6, s * 0.065);
  painter.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const qreal top = s * 0.28;
  const qreal bottom = s * 0.72;
  const qreal arm = s * 0.09;
  QPainterPath left;
  // Each bracket is a short arm of 9% of the side, a vertical stroke from 28% to 72%, and an arm
  // back; the right bracket mirrors the left about the centre.
  left.moveTo(s * 0.25 + arm, top);
  left.lineTo(s * 0.25, top);
  left.lineTo(s * 0.25, bottom);
  left.lineTo(s * 0.25 + arm, bottom);
  QPainterPath right;
  right.moveTo(s * 0.75 - arm, top);
  right.lineTo(s * 0.75, top);
  right.lineTo(s * 0.75, bottom);
  right.lineTo(s * 0.75 - arm, bottom);
  painter.drawPath(left);
  painter.drawPath(right);

  painter.setPen(Qt::NoPen);
  const qreal dot = s * 0.055;
  const QPointF dots[] = {
      {s * 0.42, s * 0.40}, {s * 0.58, s * 0.40}, {s * 0.58, s * 0.60}, {s * 0.42, s * 0.60}};
  for (int i = 0; i < 4; ++i) {
    qreal alpha = 1;
    if (motion_) {
      // Dot i lags by i/4 of a turn, and alpha spans 0.45 to 1. At phase 0: dot 0 has wave 0 and
      // alpha 0.725, dot 1 has wave -1 and alpha 0.45, and dot 3 has wave 1 and alpha 1.
      const qreal wave = qSin((motion_->phase() - i / 4.0) * 2 * M_PI);
      alpha = 0.45 + 0.55 * (0.5 + 0.5 * wave);
    }
    QColor color = ink;
    color.setAlphaF(alpha);
    painter.setBrush(color);
    painter.drawEllipse(dots[i], dot, dot);
  }
}

}  // namespace ui
