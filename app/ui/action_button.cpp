/*
 * Paints two kinds of themed push buttons and two painting helpers that other controls share.
 * ActionButton keeps a label, an optional icon glyph, a variant and a busy flag. Its setters store
 * the value and ask for a repaint, and paintEvent works out fill and ink from the current palette
 * each time, so a theme change only needs to trigger update(). Clicks become triggered() only
 * while the button is not busy. sizeHint and paintEvent measure the same shown text and the same
 * leading icon slot, so the two must change together.
 */
#include "app/ui/action_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/loop_animation.h"
#include "app/ui/theme.h"

namespace ui {
namespace {

constexpr int kHeight = 44;
constexpr int kIconSize = 20;

}  // namespace

// Draws a full circle at quarter opacity as the track, then a 100-degree arc in full colour on
// top. Qt angles are in sixteenths of a degree, and the negative sign turns the arc clockwise as
// phase grows: phase 0.25 starts the arc at -90 degrees. save/restore leave the caller's pen and
// brush unchanged.
void paintSpinner(QPainter& painter, const QRectF& box, qreal phase, const QColor& color,
                  qreal width) {
  painter.save();
  QColor track = color;
  track.setAlphaF(0.25);
  painter.setPen(QPen(track, width));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(box);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(box, static_cast<int>(-phase * 360 * 16), 100 * 16);
  painter.restore();
}

void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius) {
  painter.save();
  QColor ring = colors().primary;
  ring.setAlphaF(0.55);
  painter.setPen(QPen(ring, 2));
  painter.setBrush(Qt::NoBrush);
  // The box is inset by one pixel so the 2-pixel pen stays inside it and is not clipped at the
  // widget edge.
  painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

ActionButton::ActionButton(const QString& label, std::optional<char16_t> icon, Variant variant,
                           QWidget* parent)
    : HoverButton(parent),
      label_(label),
      icon_(icon),
      variant_(variant),
      spinner_(new LoopAnimation(this, 900)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Busy is checked when the click arrives rather than by disabling the button, so a busy button
  // keeps focus and its look but emits nothing.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!busy_) emit triggered();
  });
  // qOverload picks the no-argument update(), because QWidget::update is overloaded.
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ActionButton::setLabel(const QString& label) {
  // Returns early on an equal label so there is no relayout. updateGeometry is needed because
  // sizeHint depends on the text width.
  if (label_ == label) return;
  label_ = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

QString ActionButton::shownText() const {
  // Without an icon, the "> " prefix stands in the leading position instead of a glyph.
  return icon_ ? label_ : QStringLiteral("> ") + label_;
}

void ActionButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  spinner_->setWanted(busy);
  setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
  update();
}

void ActionButton::setVariant(Variant variant) {
  variant_ = variant;
  update();
}

QSize ActionButton::sizeHint() const {
  const QFontMetrics metrics(fontFor(TextStyle::label));
  // The width is text width + icon slot + two paddings, and the height is fixed at 44. For
  // example, a text 80 px wide on the text variant with no icon and not busy gives 80 + 2 *
  // space(1.5). Busy reserves the slot even without an icon, because the spinner takes it.
  const int iconPart = icon_ || busy_ ? kIconSize + space(1) : 0;
  const int padding = variant_ == Variant::text ? space(1.5) : space(2.5);
  return {metrics.horizontalAdvance(shownText()) + iconPart + 2 * padding, kHeight};
}

QSize ActionButton::minimumSizeHint() const {
  // Layouts may shrink the button down to a 44-pixel square.
  return {kHeight, kHeight};
}

void ActionButton::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disabled button is drawn with all of its layers at 45% opacity instead of using separate
  // colours.
  if (!isEnabled()) painter.setOpacity(0.45);

  QColor fill = Qt::transparent;
  QColor ink = p.primary;
  if (variant_ == Variant::primary) {
    fill = p.primary;
    ink = p.onPrimary;
    // Pressed takes precedence over hover, and hover is ignored while busy, matching the ignored
    // presses.
    if (isDown())
      fill = fill.darker(115);
    else if (hovered() && !busy_)
      fill = fill.lighter(108);
  } else if (variant_ == Variant::secondary) {
    fill = p.surfaceAlt;
    ink = p.text;
    if (isDown())
      fill = fill.darker(108);
    else if (hovered() && !busy_)
      fill = Theme::instance().isDark() ? fill.lighter(125) : fill.darker(104);
  } else if (hovered() || isDown()) {
    fill = p.surfaceAlt;
  }
  // The half-pixel inset puts the antialiased edge on pixel boundaries.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, kControlRadius, kControlRadius);
  if (hasFocus() && focusPolicy() != Qt::NoFocus) paintFocusRing(painter, box, kControlRadius);

  const QFont textFont = fontFor(TextStyle::label);
  const QString text = shownText();
  const int textWidth = QFontMetrics(textFont).horizontalAdvance(text);
  // leading must match the test in sizeHint, or the centred content would be wider than the hint.
  const bool leading = icon_.has_value() || busy_;
  const int contentWidth = textWidth + (leading ? kIconSize + space(1) : 0);
  // The content is centred: a button 200 wide with content 120 wide starts at x = 40. If the
  // content is wider than the button, x goes negative and both sides are cut.
  int x = (width() - contentWidth) / 2;
  if (leading) {
    const QRectF iconBox(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    if (busy_) {
      // The spinner is drawn 2 px inside the icon slot, in the same ink as the text.
      paintSpinner(painter, iconBox.adjusted(2, 2, -2, -2), spinner_->phase(), ink, 2.2);
    } else {
      painter.setPen(ink);
      painter.setFont(iconFont(kIconSize));
      painter.drawText(iconBox, Qt::AlignCenter, iconText(*icon_));
    }
    x += kIconSize + space(1);
  }
  painter.setPen(ink);
  painter.setFont(textFont);
  // The text rect gets two pixels beyond the measured width as slack.
  painter.drawText(QRect(x, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

IconButton::IconButton(char16_t icon, const QString& label, QWidget* parent)
    : HoverButton(parent), icon_(icon) {
  setToolTip(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The fixed 40x40 size matches the sizeHint declared in the header.
  setFixedSize(40, 40);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void IconButton::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  // Pressed uses the line colour, hover uses surfaceAlt, and otherwise there is no fill.
  painter.setBrush(isDown() ? p.line : hovered() ? p.surfaceAlt : Qt::transparent);
  painter.drawEllipse(box);
  // A radius of half the height makes the focus ring follow the circle.
  if (hasFocus()) paintFocusRing(painter, box, box.height() / 2);
  painter.setPen(p.textMuted);
  painter.setFont(iconFont(22));
  painter.drawText(rect(), Qt::AlignCenter, iconText(icon_));
}

}  // namespace ui
