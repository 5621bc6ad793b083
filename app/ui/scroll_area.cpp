#include "app/ui/scroll_area.h"

#include <QScrollBar>

namespace ui {

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
  // The screen paints the page colour; setWidget turns filling on, so turn it off after.
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  // Styled on the bar alone, so the content keeps its own painting.
  area->verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical{background:transparent;width:10px;margin:4px 2px;}"
      "QScrollBar::handle:vertical{background:rgba(128,128,140,90);border-radius:3px;min-height:"
      "40px;}"
      "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
      "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
  return area;
}

}  // namespace ui
