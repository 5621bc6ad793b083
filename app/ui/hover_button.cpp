/*
 * Keeps HoverButton's hover flag in step with pointer enter and leave events and repaints the
 * button on each change. It also draws the shared raised surface of cards and tiles.
 */
#include "app/ui/hover_button.h"

#include <QPainter>

#include "app/ui/theme.h"

namespace ui {

void HoverButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  // Repainting at once lets subclasses that draw from hovered() switch look as the pointer crosses
  // the edge.
  update();
  QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void paintSurface(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& border) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors().shadow);
  // The shadow is the same rounded box moved 2 px down and drawn first, so the fill covers it
  // except along the bottom edge.
  painter.drawRoundedRect(box.translated(0, 2), kRadius, kRadius);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, kRadius, kRadius);
}

}  // namespace ui
