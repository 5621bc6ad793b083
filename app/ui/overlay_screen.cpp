/*
 * A full-cover page that sits on top of its parent. It follows the parent's size through an event
 * filter and repaints when the theme changes. `closeScreen` hides it, emits `closed` and defers
 * deletion.
 */
#include "app/ui/overlay_screen.h"

#include <QEvent>
#include <QPainter>

#include "app/ui/theme.h"

namespace ui {

OverlayScreen::OverlayScreen(QWidget* over) : QWidget(over) {
  // The whole rect is filled in paintEvent, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  over->installEventFilter(this);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void OverlayScreen::open() {
  setGeometry(parentWidget()->rect());
  show();
  raise();
}

void OverlayScreen::closeScreen() {
  hide();
  // Emitted before deletion is queued, so listeners still get a live object.
  emit closed();
  // the caller may be one of this screen's own controls or its model
  deleteLater();
}

bool OverlayScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  // Returning false lets the parent handle its own resize as usual.
  return false;
}

void OverlayScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colors().background);
}

}  // namespace ui
