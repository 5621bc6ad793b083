// A label in one of the type scale's styles and a tone of the palette; follows theme changes.
#pragma once

#include <QLabel>

#include "app/ui/theme.h"

namespace ui {

class Text : public QLabel {
  Q_OBJECT
 public:
  explicit Text(const QString& text = {}, TextStyle style = TextStyle::body,
                Tone tone = Tone::normal, QWidget* parent = nullptr);
  void setTone(Tone tone);
  void setStyle(TextStyle style);

 private:
  void applyColors();

  Tone tone_;
};

}  // namespace ui
