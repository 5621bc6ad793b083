/*
 * A fixed-size badge that paints a tinted rounded background, a solid dot and a label in the given
 * tone. It repaints on theme change. `set` relayouts only when the text or tone actually changes.
 */
#include "app/ui/pill.h"

#include <QPainter>

namespace ui {

Pill::Pill(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void Pill::set(const QString& text, Tone tone) {
  // Skips the geometry and repaint work when nothing changed.
  if (text_ == text && tone_ == tone) return;
  text_ = text;
  tone_ = tone;
  setAccessibleName(text);
  // The width depends on the text, so the layout has to ask for sizeHint again.
  updateGeometry();
  update();
}

QSize Pill::sizeHint() const {
  // Text advance plus the left padding, the 8-pixel dot and the gap after it; height fixed at 32.
  return {
      QFontMetrics(fontFor(TextStyle::label)).horizontalAdvance(text_) + space(2) + 8 + space(1),
      32};
}

void Pill::paintEvent(QPaintEvent*) {
  const QColor color = Theme::instance().tone(tone_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = color;
  // A slightly stronger tint on a dark theme keeps the badge visible.
  fill.setAlphaF(Theme::instance().isDark() ? 0.18 : 0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const QRectF box = QRectF(rect());
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.setBrush(color);
  // An 8-pixel dot whose left edge sits at space(1.5).
  painter.drawEllipse(QPointF(space(1.5) + 4, box.center().y()), 4, 4);
  painter.setPen(colors().text);
  painter.setFont(fontFor(TextStyle::label));
  // The text starts after the padding, the 8-pixel dot and space(1), matching sizeHint.
  painter.drawText(box.adjusted(space(1.5) + 8 + space(1), 0, 0, 0),
                   Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace ui
