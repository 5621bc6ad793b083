/*
 * Draws a checkable row: title and word-wrapped subtitle on the left, and a pill-shaped track with
 * a round knob on the right. Toggling animates knob_ from its current value towards 0 or 1 through
 * slide_. Each animated value triggers a repaint, and paintEvent uses knob_ both to place the knob
 * and to blend the track colour. heightForWidth measures the text with the same fonts, widths and
 * gaps that paintEvent draws with, so the layout and the drawing agree.
 */
#include "app/ui/switch_row.h"

#include <QPainter>

#include "app/ui/action_button.h"
#include "app/ui/theme.h"

namespace ui {
namespace {

constexpr int kTrackWidth = 44;
constexpr int kTrackHeight = 26;
constexpr int kGap = 16;

}  // namespace

SwitchRow::SwitchRow(const QString& title, const QString& subtitle, QWidget* parent)
    : HoverButton(parent), title_(title), subtitle_(subtitle) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(title);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  slide_.setDuration(160);
  slide_.setEasingCurve(QEasingCurve::OutCubic);
  // knob_ is the only state paintEvent reads for the switch's position, so each animation step
  // just stores it and repaints.
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    knob_ = value.toReal();
    update();
  });
  // Stopping first lets a quick second toggle start from wherever the knob is, say 0.4, instead of
  // snapping. A hidden row jumps straight to its end value because no slide would be seen.
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    slide_.stop();
    if (!isVisible()) {
      knob_ = on ? 1 : 0;
      return update();
    }
    slide_.setStartValue(knob_);
    slide_.setEndValue(on ? 1.0 : 0.0);
    slide_.start();
  });
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

int SwitchRow::heightForWidth(int width) const {
  // The text gets what the track and gap leave, at least 1 px. At the hinted width of 360 that is
  // 360 - 44 - 16 = 300.
  const int textWidth = qMax(1, width - kTrackWidth - kGap);
  const int titleHeight = QFontMetrics(fontFor(TextStyle::bodyStrong)).height();
  const int subtitleHeight =
      QFontMetrics(fontFor(TextStyle::caption))
          .boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, subtitle_)
          .height();
  // Title, a half-step gap (4 px) and the wrapped subtitle, or the track height if that is taller,
  // plus one grid step. For example, a 17-px title and a 15-px caption line give 17 + 4 + 15 = 36,
  // plus 8 = 44.
  return qMax(kTrackHeight, titleHeight + space(0.5) + subtitleHeight) + space(1);
}

QSize SwitchRow::sizeHint() const {
  return {360, heightForWidth(360)};
}

QRectF SwitchRow::trackBox() const {
  // The track is right-aligned with one pixel spare at the right edge and centred vertically.
  return {static_cast<qreal>(width() - kTrackWidth - 1), (height() - kTrackHeight) / 2.0,
          static_cast<qreal>(kTrackWidth), static_cast<qreal>(kTrackHeight)};
}

void SwitchRow::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.55);
  if (hasFocus()) paintFocusRing(painter, QRectF(rect()), kControlRadius);

  const int textWidth = width() - kTrackWidth - kGap;
  const QFont titleFont = fontFor(TextStyle::bodyStrong);
  const int titleHeight = QFontMetrics(titleFont).height();
  const int top = space(0.5);
  painter.setPen(p.text);
  painter.setFont(titleFont);
  painter.drawText(QRect(0, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, title_);
  painter.setPen(p.textMuted);
  painter.setFont(fontFor(TextStyle::caption));
  painter.drawText(QRect(0, top + titleHeight + space(0.5), textWidth, height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);

  const QRectF track = trackBox();
  const QColor fill = mixColors(p.line, p.primary, knob_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(hovered() ? fill.lighter(108) : fill);
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const qreal knobSize = track.height() - 6;
  // knobSize is 26 - 6 = 20, so the knob slides from 3 px inside the left end to 3 px inside the
  // right end. At knob_ 0.5 its left edge is track.left() + 3 + (44 - 20 - 6) * 0.5 = track.left()
  // + 12.
  const qreal left = track.left() + 3 + (track.width() - knobSize - 6) * knob_;
  // The shadow disc sits one pixel lower and is drawn first, so the white knob covers all of it
  // except its bottom edge.
  painter.setBrush(p.shadow);
  painter.drawEllipse(QRectF(left, track.top() + 4, knobSize, knobSize));
  painter.setBrush(QColor(Qt::white));
  painter.drawEllipse(QRectF(left, track.top() + 3, knobSize, knobSize));
}

}  // namespace ui
