/*
 * Card lays its content out in a padded vertical layout and repaints its themed surface when the
 * theme changes. clearLayout empties a layout, including nested layouts, so a card can be rebuilt.
 */
#include "app/ui/card.h"

#include <QPainter>

#include "app/ui/hover_button.h"
#include "app/ui/theme.h"

namespace ui {

Card::Card(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(space(3), space(3), space(3), space(3));
  column_->setSpacing(space(1.5));
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void Card::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The bottom inset is two pixels larger than the others, leaving extra room under the surface.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
  paintSurface(painter, box, p.surface, p.line);
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Widgets are hidden at once but deleted only later, so pending events still find them. A
    // nested layout is its own item, so it is cleared and deleted once, without a second delete of
    // the item.
    if (QWidget* widget = item->widget()) widget->deleteLater(), widget->hide();
    if (QLayout* child = item->layout())
      clearLayout(child), delete child;
    else
      delete item;
  }
}

}  // namespace ui
