// A button that knows whether the pointer is over it, so each control can draw its hover state.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

class QPainter;

namespace ui {

class HoverButton : public QAbstractButton {
  Q_OBJECT
 public:
  using QAbstractButton::QAbstractButton;

 protected:
  bool hovered() const { return hovered_; }
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

// The raised surface of cards and tiles: a soft shadow under a rounded, bordered fill.
void paintSurface(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& border);

}  // namespace ui
