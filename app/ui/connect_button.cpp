/*
 * Draws the round connect button as two layers: a ring repainted on every animation frame, and a
 * face cached in a pixmap. setLook stores the ring mode, tone, label and active flag, and switches
 * the LoopAnimation between a slow period and one three times faster. paintEvent draws the ring
 * directly, then rebuilds the face only when a FaceKey of its inputs differs from the last one.
 * The widget is larger than the button to hold the ring and glow, and hitButton limits presses to
 * the inner disc.
 */
#include "app/ui/connect_button.h"

#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

#include "app/ui/action_button.h"
#include "app/ui/loop_animation.h"

namespace ui {
namespace {

constexpr int kSlowTurnMs = 3600;  // one turn of the arc while connected
constexpr qreal kRingGap = 0.16;   // ring distance from the button, share of the diameter

int outerSize(int diameter) {
  // Adds two ring gaps plus 18% of the diameter: a diameter of 180 gives 180 * 1.5 = 270.
  return static_cast<int>(diameter * (1 + 2 * kRingGap + 0.18));
}

}  // namespace

ConnectButton::ConnectButton(QWidget* parent)
    : HoverButton(parent), motion_(new LoopAnimation(this, kSlowTurnMs)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The widget size follows the diameter; setDiameter resets it the same way.
  setFixedSize(sizeHint());
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ConnectButton::setLook(Ring ring, Tone tone, const QString& label, bool active) {
  // Unchanged looks return early, so the animation period and the repaint are left alone.
  if (ring_ == ring && tone_ == tone && label_ == label && active_ == active) return;
  ring_ = ring;
  tone_ = tone;
  label_ = label;
  active_ = active;
  setAccessibleName(label);
  // Working turns in 1200 instead of 3600; no ring stops the animation entirely.
  motion_->setPeriod(ring == Ring::working ? kSlowTurnMs / 3 : kSlowTurnMs);
  motion_->setWanted(ring != Ring::none);
  update();
}

bool ConnectButton::animating() const {
  return motion_->isRunning();
}

void ConnectButton::setDiameter(int diameter) {
  if (diameter_ == diameter) return;
  diameter_ = diameter;
  setFixedSize(sizeHint());
  update();
}

QSize ConnectButton::sizeHint() const {
  return {outerSize(diameter_), outerSize(diameter_)};
}

bool ConnectButton::hitButton(const QPoint& pos) const {
  // Only points within the button's radius of the centre count as presses. With a diameter of 180,
  // a click 95 px from the centre, inside the ring, is ignored.
  return QLineF(QPointF(pos), QRectF(rect()).center()).length() <= diameter_ / 2.0;
}

void ConnectButton::paintRing(QPainter& painter, const QPointF& center, const QColor& color) {
  // The ring sits 0.6 of a gap outside the face: a diameter of 180 gives 90 + 17.28 = 107.28.
  const qreal ringRadius = diameter_ / 2.0 + diameter_ * kRingGap * 0.6;
  const QRectF ringBox(center.x() - ringRadius, center.y() - ringRadius, 2 * ringRadius,
                       2 * ringRadius);
  const qreal phase = motion_->phase();
  QColor track = color;
  // The track is drawn in every mode, fainter when there is no ring; the none mode stops after it.
  track.setAlphaF(ring_ == Ring::none ? 0.10 : 0.18);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(track, 3));
  painter.drawEllipse(ringBox);
  if (ring_ == Ring::none) return;

  if (ring_ == Ring::on) {
    // The glow breathes twice per turn of the arc.
    const qreal breath = 0.5 + 0.5 * qSin(phase * 4 * M_PI);
    const qreal glowRadius = ringRadius + diameter_ * 0.08 * (0.6 + 0.4 * breath);
    QRadialGradient glow(center, glowRadius);
    QColor inner = color;
    inner.setAlphaF(0.0);
    QColor mid = color;
    mid.setAlphaF(0.10 + 0.14 * breath);
    QColor outer = color;
    outer.setAlphaF(0);
    // Stops are fractions of glowRadius: clear at the face edge, strongest at the ring, clear
    // again at the outer edge. With diameter 180 and breath 1, glowRadius is 121.68 and the stops
    // are about 0.74, 0.88 and 1.
    glow.setColorAt(diameter_ / 2.0 / glowRadius, inner);
    glow.setColorAt((ringRadius) / glowRadius, mid);
    glow.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(center, glowRadius, glowRadius);
    painter.setBrush(Qt::NoBrush);
  }
  // The arc spans 110 degrees when on and 70 degrees while working.
  const int span = ring_ == Ring::on ? 110 : 70;
  // The conical gradient turns with the arc, so the bright head stays at the arc's start. The
  // negative span draws clockwise, fading to the transparent tail.
  QConicalGradient sweep(center, -phase * 360);
  QColor head = color;
  QColor tail = color;
  tail.setAlphaF(0);
  sweep.setColorAt(0, head);
  sweep.setColorAt(span / 360.0, tail);
  sweep.setColorAt(1, head);
  painter.setPen(QPen(QBrush(sweep), 3.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(ringBox, static_cast<int>((-phase * 360) * 16), -span * 16);
}

void ConnectButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF center = QRectF(rect()).center();
  paintRing(painter, center, faceColor());
  // The face only changes with the look, so the ring's frames redraw only the ring.
  const FaceKey key{diameter_,          active_,  tone_,      label_,
                    hovered(),          isDown(), hasFocus(), Theme::instance().isDark(),
                    devicePixelRatioF()};
  // The defaulted operator== compares every FaceKey field, so hover, press, focus, theme or
  // pixel-ratio changes also rebuild the face.
  if (!(key == faceKey_)) {
    faceKey_ = key;
    // The pixmap is sized in device pixels so the face stays sharp: 270x270 at ratio 2 becomes
    // 540x540, with a logical size equal to the widget's.
    face_ = QPixmap((QSizeF(size()) * key.pixelRatio).toSize());
    face_.setDevicePixelRatio(key.pixelRatio);
    // The transparent fill lets the ring show around the disc when the face is drawn over it.
    face_.fill(Qt::transparent);
    QPainter facePainter(&face_);
    facePainter.setRenderHint(QPainter::Antialiasing);
    paintFace(facePainter, center, faceColor());
  }
  painter.drawPixmap(0, 0, face_);
}

QColor ConnectButton::faceColor() const {
  // An inactive button uses the muted text colour instead of its tone.
  return active_ ? Theme::instance().tone(tone_) : colors().textMuted;
}

void ConnectButton::paintFace(QPainter& painter, const QPointF& center, const QColor& color) {
  const Palette& p = colors();
  const qreal radius = diameter_ / 2.0;
  QColor top = color.lighter(Theme::instance().isDark() ? 115 : 112);
  QColor bottom = color.darker(112);
  if (!active_) {
    top = p.surfaceAlt;
    bottom = p.surfaceAlt.darker(Theme::instance().isDark() ? 90 : 104);
  }
  // Pressing swaps the gradient ends, so the face looks sunken.
  if (isDown()) std::swap(top, bottom);
  // A soft drop shadow lifts the button off the page.
  QRadialGradient shadow(center + QPointF(0, radius * 0.12), radius * 1.12);
  QColor shade = active_ ? color : p.shadow;
  // An active shadow takes the face colour and deepens on hover; an inactive one uses the
  // palette's shadow at a fixed 0.25.
  shade.setAlphaF(active_ ? (hovered() ? 0.38 : 0.28) : 0.25);
  QColor clear = shade;
  clear.setAlphaF(0);
  shadow.setColorAt(0.78, shade);
  shadow.setColorAt(1, clear);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shadow);
  painter.drawEllipse(center + QPointF(0, radius * 0.12), radius * 1.12, radius * 1.12);

  QLinearGradient fill(center.x(), center.y() - radius, center.x(), center.y() + radius);
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  painter.setBrush(fill);
  painter.drawEllipse(center, radius, radius);
  if (hasFocus()) {
    QColor ring = active_ ? p.onPrimary : p.primary;
    ring.setAlphaF(0.7);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // The focus ring is drawn 5 px inside the face edge, in a colour that contrasts with the face.
    painter.drawEllipse(center, radius - 5, radius - 5);
  }

  const QColor ink = active_ ? p.onPrimary : p.textMuted;
  // The icon is 30% of the diameter (54 for 180) and is raised above the centre so the label fits
  // below it.
  const int iconSize = static_cast<int>(diameter_ * 0.3);
  painter.setPen(ink);
  painter.setFont(iconFont(iconSize));
  const QRectF iconBox(center.x() - iconSize / 2.0, center.y() - iconSize * 0.82, iconSize,
                       iconSize);
  painter.drawText(iconBox, Qt::AlignCenter, iconText(icon::power));
  QFont labelFont = fontFor(TextStyle::overline);
  // The label size is diameter / 14, kept between 11 and 14: 180 gives 12, and 300 gives 21, which
  // is capped at 14.
  labelFont.setPixelSize(qBound(11, diameter_ / 14, 14));
  painter.setFont(labelFont);
  painter.drawText(
      QRectF(center.x() - radius, center.y() + iconSize * 0.28, 2 * radius, iconSize * 0.5),
      Qt::AlignHCenter | Qt::AlignTop, label_);
}

}  // namespace ui
