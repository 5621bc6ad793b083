/*
 * Draws a row of equal-width segments on a rounded track and moves a raised highlight between
 * them. Clicks and the Left and Right keys go through choose, which calls setCurrent and emits
 * selected only when the index really changed. setCurrent alone changes state without emitting, so
 * an owner can resync the highlight without triggering itself again. The highlight is painted at
 * shownPosition_, a fractional segment index that the animation carries from the old index to the
 * new one. paintEvent also uses shownPosition_ to decide how strongly each label leans from muted
 * towards full text colour.
 */
#include "app/ui/segmented_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/action_button.h"
#include "app/ui/theme.h"

namespace ui {
namespace {

// Height of a control whose labels are all single-line; kInset is the gap between the track edge
// and the segment boxes.
constexpr int kHeight = 48;
constexpr int kInset = 4;

}  // namespace

SegmentedControl::SegmentedControl(std::vector<Segment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  slide_.setDuration(220);
  slide_.setEasingCurve(QEasingCurve::OutCubic);
  // Each animation step stores the fractional index being painted and repaints.
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shownPosition_ = value.toReal();
    update();
  });
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize SegmentedControl::sizeHint() const {
  qsizetype lines = 1;
  // The label with the most lines sets the height: with one-line and three-line labels, lines is 3
  // and two extra line spacings are added.
  for (const Segment& segment : segments_) lines = qMax(lines, segment.label.count(u'\n') + 1);
  const int extra =
      static_cast<int>(lines - 1) * QFontMetrics(fontFor(TextStyle::label)).lineSpacing();
  return {360, kHeight + extra};
}

void SegmentedControl::setCurrent(int index) {
  // -1 is accepted and means no highlight; a repeated index returns early, so a slide already
  // under way is not restarted.
  if (index < -1 || index >= count() || index == current_) return;
  const bool wasNone = current_ < 0;
  current_ = index;
  slide_.stop();
  // The control slides only while visible and between two real segments; a change from or to -1
  // jumps straight to the new place.
  if (isVisible() && !wasNone && index >= 0) {
    slide_.setStartValue(shownPosition_);
    slide_.setEndValue(static_cast<qreal>(index));
    slide_.start();
  } else {
    shownPosition_ = index;
    update();
  }
}

// Out-of-range indexes are ignored, so Left on segment 0 or Right on the last one does nothing and
// there is no wrap-around.
void SegmentedControl::choose(int index) {
  if (index < 0 || index >= count()) return;
  const bool changed = index != current_;
  setCurrent(index);
  if (changed) emit selected(index);
}

// A fractional index gives a box between two segments: with width 360 and 4 segments each box is
// 88 wide, and index 1.5 starts at x = 4 + 132 = 136.
QRectF SegmentedControl::segmentBox(qreal index) const {
  const qreal width = (this->width() - 2.0 * kInset) / count();
  return {kInset + index * width, static_cast<qreal>(kInset), width,
          static_cast<qreal>(height() - 2 * kInset)};
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  // This inverts segmentBox; clamping sends clicks in the insets to the nearest end segment.
  const int index =
      static_cast<int>((event->position().x() - kInset) / ((width() - 2.0 * kInset) / count()));
  choose(qBound(0, index, count() - 1));
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left)
    choose(current_ - 1);
  else if (event->key() == Qt::Key_Right)
    choose(current_ + 1);
  else
    QWidget::keyPressEvent(event);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.surfaceAlt);
  painter.drawRoundedRect(QRectF(rect()), kControlRadius, kControlRadius);
  if (hasFocus()) paintFocusRing(painter, QRectF(rect()), kControlRadius);

  if (current_ >= 0) {
    // A copy shifted down one pixel in the shadow colour sits under the highlight, and the smaller
    // radius keeps it nested inside the track.
    const QRectF highlight = segmentBox(shownPosition_);
    painter.setBrush(p.shadow);
    painter.drawRoundedRect(highlight.translated(0, 1), kControlRadius - 3, kControlRadius - 3);
    painter.setBrush(Theme::instance().isDark() ? p.line : p.surface);
    painter.drawRoundedRect(highlight, kControlRadius - 3, kControlRadius - 3);
  }

  const QFont textFont = fontFor(TextStyle::label);
  const QFontMetrics metrics(textFont);
  for (int i = 0; i < count(); ++i) {
    const QRectF box = segmentBox(i);
    // Closeness is 1 at the highlight and falls linearly to 0 one segment away: at position 1.25,
    // segment 1 gets 0.75 and segment 2 gets 0.25.
    const qreal closeness = current_ < 0 ? 0 : qMax<qreal>(0, 1 - qAbs(shownPosition_ - i));
    const QColor ink = mixColors(p.textMuted, p.text, closeness);
    if (!segments_[i].icon) {
      painter.setPen(ink);
      painter.setFont(textFont);
      painter.drawText(box, Qt::AlignCenter, segments_[i].label);
      continue;
    }
    const int iconSize = 18;
    const int textWidth = metrics.horizontalAdvance(segments_[i].label);
    // The icon, gap and text are centred together as one group in the box.
    const qreal left = box.center().x() - (iconSize + space(0.75) + textWidth) / 2.0;
    // The icon turns primary only for the settled current index, not as the highlight passes over
    // it.
    painter.setPen(i == current_ ? p.primary : ink);
    painter.setFont(iconFont(iconSize));
    painter.drawText(QRectF(left, box.top(), iconSize, box.height()), Qt::AlignCenter,
                     iconText(*segments_[i].icon));
    painter.setPen(ink);
    painter.setFont(textFont);
    painter.drawText(QRectF(left + iconSize + space(0.75), box.top(), textWidth + 2, box.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, segments_[i].label);
  }
}

}  // namespace ui
