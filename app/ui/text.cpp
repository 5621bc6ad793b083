/*
 * A QLabel whose font comes from the type scale and whose text colour comes from the current
 * palette's tone. The colour is reapplied whenever the theme changes.
 */
#include "app/ui/text.h"

namespace ui {

Text::Text(const QString& text, TextStyle style, Tone tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
  setFont(fontFor(style));
  setTextFormat(Qt::PlainText);
  applyColors();
  connect(&Theme::instance(), &Theme::changed, this, &Text::applyColors);
}

void Text::setTone(Tone tone) {
  // An unchanged tone skips rebuilding the palette.
  if (tone_ == tone) return;
  tone_ = tone;
  applyColors();
}

void Text::setStyle(TextStyle style) {
  setFont(fontFor(style));
}

void Text::applyColors() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Theme::instance().tone(tone_));
  setPalette(p);
}

}  // namespace ui
