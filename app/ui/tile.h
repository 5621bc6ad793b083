// A shortcut tile: an icon in a tinted circle, a title and a subtitle; the whole tile is a button.
#pragma once

#include "app/ui/hover_button.h"

namespace ui {

class Tile : public HoverButton {
  Q_OBJECT
 public:
  Tile(char16_t icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {130, 148}; }
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t icon_;
  QString title_;
  QString subtitle_;
};

}  // namespace ui
