/*
 * Paints a clickable tile by hand: a rounded surface with a hover and pressed look, a focus ring,
 * an icon in a tinted circle, a title and a word-wrapped subtitle. The constructor fixes the
 * height at 148 so tiles in a row line up. It also repaints on every theme change, so colours
 * follow a switch between light and dark without any other call.
 */
#include "app/ui/tile.h"

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/action_button.h"
#include "app/ui/theme.h"

namespace ui {

// Floor for the title shrink loop in paintEvent: a title still too wide at this size is drawn at
// it anyway.
constexpr int kSmallestTitlePx = 11;

Tile::Tile(char16_t icon, const QString& title, const QString& subtitle, QWidget* parent)
    : HoverButton(parent), icon_(icon), title_(title), subtitle_(subtitle) {
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(148);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void Tile::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts a 1px outline on pixel centres so it stays sharp; the bottom gives
  // up 2px more, leaving a strip under the surface unpainted.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
  paintSurface(painter, box, isDown() ? p.surfaceAlt : p.surface, hovered() ? p.primary : p.line);
  if (hasFocus()) paintFocusRing(painter, box, kRadius);

  const qreal pad = space(2);
  const QRectF badge(box.left() + pad, box.top() + pad, 36, 36);
  QColor tint = p.primary;
  // The circle gets a stronger tint on a dark theme (alpha 0.22) than on a light one (0.12).
  tint.setAlphaF(Theme::instance().isDark() ? 0.22 : 0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  painter.drawEllipse(badge);
  painter.setPen(p.primary);
  painter.setFont(iconFont(20));
  painter.drawText(badge, Qt::AlignCenter, iconText(icon_));

  const qreal textTop = badge.bottom() + space(1.25);
  painter.setPen(p.text);
  // A long word in a narrow tile goes a size or two smaller rather than lose its end.
  const qreal textWidth = box.width() - 2 * pad;
  QFont titleFont = fontFor(TextStyle::bodyStrong);
  // Shrinks one pixel per pass until the title fits the text width. For example, a 14px style that
  // only fits at 12px runs the loop twice.
  while (titleFont.pixelSize() > kSmallestTitlePx &&
         QFontMetricsF(titleFont).horizontalAdvance(title_) > textWidth)
    titleFont.setPixelSize(titleFont.pixelSize() - 1);
  painter.setFont(titleFont);
  painter.drawText(QRectF(box.left() + pad, textTop, textWidth, 20),
                   Qt::AlignLeft | Qt::AlignVCenter, title_);
  painter.setPen(p.textMuted);
  painter.setFont(fontFor(TextStyle::caption));
  // The subtitle box starts 20px below textTop, under the 20px title row, and ends 4px above the
  // surface's bottom edge.
  painter.drawText(QRectF(box.left() + pad, textTop + 20, box.width() - 2 * pad,
                          box.bottom() - textTop - 20 - 4),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
}

}  // namespace ui
